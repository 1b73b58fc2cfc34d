// The help's topic tree, shared by both languages: topic ids in page order, each topic's
// choices as target ids in order, and the one action. Titles, texts and choice labels live in
// text-en.mjs and text-de.mjs, keyed by the same ids.

export const topics = [
  {
    id: 'start',
    choices: ['setup', 'pc-not-found', 'not-backing-up', 'where-photos', 'something-missing',
      'sources', 'pc-warning', 'changes'],
  },
  {
    id: 'setup',
    choices: ['setup-fresh', 'setup-phone-first', 'scan-problems', 'smartscreen', 'not-compatible',
      'no-windows'],
  },
  { id: 'setup-fresh', choices: ['scan-problems', 'first-backup'] },
  { id: 'setup-phone-first', choices: ['no-windows', 'scan-problems'] },
  { id: 'first-backup' },
  {
    id: 'scan-problems',
    choices: ['scan-webpage', 'code-expired', 'pc-not-found', 'same-phone', 'not-a-code',
      'scanner-black'],
  },
  { id: 'scan-webpage' },
  { id: 'code-expired' },
  { id: 'same-phone' },
  { id: 'not-a-code' },
  { id: 'scanner-black' },
  { id: 'smartscreen' },
  { id: 'not-compatible' },
  { id: 'no-windows' },
  { id: 'pc-not-found', choices: ['pcnf-network', 'pcnf-start-app', 'pcnf-pc-off'] },
  { id: 'pcnf-pc-off' },
  { id: 'pcnf-start-app', choices: ['pcnf-network', 'setup-phone-first'] },
  { id: 'pcnf-network', choices: ['pcnf-firewall', 'pcnf-same-wifi'] },
  { id: 'pcnf-same-wifi', choices: ['pcnf-firewall'] },
  { id: 'pcnf-firewall', choices: ['firewall', 'pcnf-other-blockers'] },
  { id: 'firewall', choices: ['pcnf-other-blockers'] },
  { id: 'pcnf-other-blockers', choices: ['pcnf-reconnect'] },
  { id: 'pcnf-reconnect', choices: ['contact'] },
  {
    id: 'not-backing-up',
    choices: ['wait-wifi', 'pc-not-found', 'unpaired', 'media-access', 'stale-backup',
      'interrupted', 'update-needed', 'file-failed', 'pc-storage'],
  },
  { id: 'wait-wifi' },
  { id: 'unpaired', choices: ['same-phone'] },
  { id: 'media-access' },
  { id: 'stale-backup', choices: ['background', 'something-missing'] },
  { id: 'background' },
  { id: 'interrupted' },
  { id: 'update-needed' },
  { id: 'file-failed' },
  {
    id: 'pc-warning',
    choices: ['firewall', 'disk-low', 'pc-storage', 'pc-files-failed', 'pc-no-phone', 'onedrive',
      'duplicate-install', 'pcnf-start-app', 'pcnf-other-blockers'],
  },
  { id: 'duplicate-install' },
  { id: 'disk-low' },
  { id: 'pc-storage' },
  { id: 'pc-files-failed', choices: ['file-failed'] },
  { id: 'pc-no-phone', choices: ['scan-problems'] },
  {
    id: 'where-photos',
    action: 'open_folder',
    choices: ['sources', 'find-photo', 'photos-app', 'something-missing', 'wrong-date',
      'onedrive'],
  },
  { id: 'sources', choices: ['where-photos', 'wrong-date'] },
  { id: 'find-photo' },
  { id: 'photos-app' },
  { id: 'missing-photos' },
  {
    id: 'something-missing',
    choices: ['sources', 'sources', 'stale-backup', 'missing-google', 'missing-other-apps',
      'missing-photos', 'missing-photos'],
  },
  { id: 'missing-google' },
  { id: 'missing-other-apps', choices: ['sources'] },
  { id: 'wrong-date' },
  { id: 'onedrive' },
  {
    id: 'changes',
    choices: ['new-phone', 'second-phone', 'reinstall-app', 'new-pc', 'new-router'],
  },
  { id: 'new-phone' },
  { id: 'second-phone' },
  { id: 'reinstall-app' },
  { id: 'new-pc' },
  { id: 'new-router', choices: ['pc-not-found'] },
  { id: 'contact' },
];

// The page's actions and the shell command each one calls.
export const actions = { open_folder: 'open_target_folder' };

// Addresses outside the program. The website's German section serves the German page.
export const outside = {
  website: { en: 'https://marvolin.app/', de: 'https://marvolin.app/de/' },
  support: 'support@marvolin.app',
  takeout: 'https://takeout.google.com/',
};
