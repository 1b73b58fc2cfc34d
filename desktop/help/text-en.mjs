// English texts of the help: the page's own labels, then each topic's title, body (markup)
// and choice labels, keyed by topic id.
import { helpers } from './markup.mjs';

const { go, site, takeout, mail, nb, b, code } = helpers('en');
const house = `${nb('right-click')} the house icon`;

export const page = {
  lang: 'en',
  title: 'Help',
  tagline: 'Step by step to a solution',
  back: '← Back',
  home: 'Start over',
  actions: { open_folder: 'Open folder' },
};

export const texts = {
  start: {
    title: 'How can we help?',
    body: `<p>Pick what fits best. You can always go back.</p>`,
    choices: [
      'Setting up Marvolin',
      "The phone can't find the PC",
      "Backups don't happen (any more)",
      'Where are my photos?',
      'My photos are there, but something is missing',
      'Back up WhatsApp, Telegram, screenshots and more',
      'Marvolin on the PC shows a yellow or red sign',
      'New phone, new PC or new router',
    ],
  },

  setup: {
    title: 'Setting up Marvolin',
    body: `<p>Marvolin has two parts: an app on your Windows PC and an app on your Android phone. Where are you right now?</p>`,
    choices: [
      'Nothing is installed yet',
      'The phone app is there, nothing on the PC yet',
      "Both are installed, but connecting doesn't work",
      'Store or installer? / Windows warns me during installation',
      'Google Play says “not compatible”',
      "I don't have a Windows PC",
    ],
  },

  'setup-fresh': {
    title: 'Set up in two minutes',
    body: `<p>Start on the PC where your photos are to live.</p>
<ol>
<li>Install Marvolin from the Microsoft Store – the link is on ${site('the Marvolin website')}. The same page also has the installer (.exe); Windows warns once when you start it, ${go('smartscreen', 'read why here')}.</li>
<li>The ${b('Set up Marvolin')} assistant starts. Choose the folder for your photos or keep the suggestion.</li>
<li>At the ${b('Firewall')} step, click ${b('Allow')} and confirm the Windows prompt. Without this, the phone cannot get through to the PC.</li>
<li>At the end the PC shows a QR code. Scan it with your phone's camera: it leads to the Marvolin app on Google Play.</li>
<li>Install the app, open it, tap ${b('Connect PC')} and scan the code on the PC again.</li>
</ol>
<p>The first backup then starts by itself. It is faster with the phone on the charger.</p>`,
    choices: ['Something goes wrong when scanning', 'How long does the first backup take?'],
  },

  'setup-phone-first': {
    title: 'The phone app needs its partner on the PC',
    body: `<p>You already have the Marvolin app on your phone. Your photos end up on the PC, so Marvolin needs a small app there too.</p>
<ol>
<li>On the PC, open ${b('marvolin.app')} in the browser.</li>
<li>Install Marvolin from the Microsoft Store or with the installer from the same page, and follow the assistant. At the ${b('Firewall')} step, click ${b('Allow')}.</li>
<li>In the phone app, tap ${b('Connect PC')} and scan the QR code that the PC shows at the end.</li>
</ol>`,
    choices: ["I don't have a Windows PC", 'Something goes wrong when scanning'],
  },

  'first-backup': {
    title: 'The first backup',
    body: `<p>The first time, your whole collection goes to the PC. For a few thousand photos and videos that takes an hour or longer; the phone app shows how much is left.</p>
<ul>
<li>It is fastest with the phone on the charger.</li>
<li>Marvolin keeps the PC awake during the backup by itself. A laptop's lid must stay open, though.</li>
<li>If the backup is interrupted, it continues at the same spot next time. Nothing is transferred twice.</li>
</ul>`,
  },

  'scan-problems': {
    title: "Connecting doesn't work",
    body: `<p>What happens when you scan the QR code on the PC?</p>`,
    choices: [
      'The camera opens a web page',
      '“The code has expired”',
      '“… is not reachable”',
      '“Is this the same phone?”',
      '“That was not a Marvolin code”',
      'The scanner stays black',
    ],
  },

  'scan-webpage': {
    title: 'The camera opens a web page',
    body: `<p>That is what happens while the Marvolin app is not on the phone yet: the page leads you to the installation.</p>
<p>Once the app is installed, open it, tap ${b('Connect PC')} and scan the code there. That always works – also when a messenger opened the link instead of the app.</p>`,
  },

  'code-expired': {
    title: '“The code has expired”',
    body: `<p>A QR code is valid for ten minutes and for one phone only. The window on the PC shows a new one regularly.</p>
<p>Scan the code that the PC shows right now – not a photo or a screenshot of it. If the window is closed: ${house} → ${b('Connect a new device…')}</p>`,
  },

  'same-phone': {
    title: '“Is this the same phone?”',
    body: `<p>A phone with exactly this name is already connected to the PC – for example when a family has two identical phones.</p>
<ul>
<li>${b('Yes, same phone')} fits when you reinstalled the app on this phone. Its folder and everything backed up so far stay.</li>
<li>${b('No, another one')} fits a second phone. It gets a name of its own and its own folder on the PC.</li>
</ul>`,
  },

  'not-a-code': {
    title: '“That was not a Marvolin code”',
    body: `<p>The phone app only knows the QR codes of the Marvolin window on the PC.</p>
<p>If it says this for the right code too, your phone app is probably older than the app on the PC. Update it on Google Play and scan again.</p>`,
  },

  'scanner-black': {
    title: 'The scanner stays black',
    body: `<p>Most likely the app may not use the camera. Allow ${b('Camera')} in the app's permissions on the phone: ${b('Settings')} → ${b('Apps')} → ${b('Marvolin')} → ${b('Permissions')}.</p>
<p>You can also scan the code with the phone's normal camera app – that connects just the same.</p>`,
  },

  smartscreen: {
    title: 'Windows warns during installation',
    body: `<p>Marvolin comes in two ways that work the same:</p>
<ul>
<li>${b('Microsoft Store')}: reviewed by Microsoft, no warning, updates come through the Store.</li>
<li>${b('Installer (.exe)')} from ${site('the Marvolin website')}, for PCs without the Store.</li>
</ul>
<p>The installer is not digitally signed yet. So Windows shows “Windows protected your PC” when you start it for the first time: click ${b('More info')} → ${b('Run anyway')}. That installation then updates itself, and at the ${b('Firewall')} step Windows asks once for administrator permission.</p>`,
  },

  'not-compatible': {
    title: "“Your device isn't compatible with this version”",
    body: `<p>The phone app needs ${nb('Android 10')} or newer. Your phone shows its version under ${b('Settings')} → ${b('About phone')} → ${b('Android version')}.</p>
<p>An older phone cannot install the app. The PC part still works with a newer phone.</p>`,
  },

  'no-windows': {
    title: 'No Windows PC',
    body: `<p>The PC app exists for ${nb('Windows 10')} and 11 only – not yet for Mac or Linux.</p>
<p>Would you like a Mac version? Write to us at ${mail()}. Every message counts towards that decision.</p>`,
  },

  'pc-not-found': {
    title: "The phone can't find the PC",
    body: `<p>Most often the PC is off or Marvolin is not running on it.</p>
<p>Look for the house icon at the bottom right, next to the clock. Windows sometimes hides it behind the ${b('^')} arrow. Is it there?</p>`,
    choices: ['Yes, the house icon is there', "No, or I don't know", 'The PC is off or asleep'],
  },

  'pcnf-pc-off': {
    title: 'The PC is off or asleep',
    body: `<p>That is fine. The phone app looks for the PC about every ${nb('15 minutes')}, and the backup catches up by itself as soon as the PC is on and you are signed in.</p>
<p>Once a backup runs, Marvolin keeps the PC awake until it is done. It wakes neither a closed laptop nor a PC that is already asleep.</p>`,
  },

  'pcnf-start-app': {
    title: 'Start Marvolin on the PC',
    body: `<ol>
<li>Start Marvolin from the Start menu. The house icon shows up.</li>
<li>On the phone, tap ${b('Search again')}.</li>
</ol>
<p>Windows hides new tray icons behind the ${b('^')} arrow. To keep the house icon visible: ${b('Settings')} → ${b('Personalization')} → ${b('Taskbar')} → ${b('Other system tray icons')} → ${b('Marvolin')}.</p>
<p>When Windows starts, Marvolin runs quietly in the background without a window – provided that it is switched on under ${b('Settings')} → ${b('Apps')} → ${b('Startup')}.</p>`,
    choices: [
      "Marvolin is running, the phone still can't find it",
      "Marvolin isn't installed on the PC at all",
    ],
  },

  'pcnf-network': {
    title: 'Are phone and PC on the same network?',
    body: `<p>The phone must be on the same ${nb('Wi-Fi')} that the PC is connected to. A PC connected to the router by cable is fine.</p>
<p>A guest ${nb('Wi-Fi')}, a repeater with its own network name and mobile data are other networks.</p>`,
    choices: ['Yes, both are on the same network', "No, or I'm not sure"],
  },

  'pcnf-same-wifi': {
    title: 'Put the phone on the right Wi-Fi',
    body: `<ol>
<li>Connect the phone to your normal home ${nb('Wi-Fi')}, not to the guest network.</li>
<li>If there are several network names at home (a repeater), use the one the PC uses. The PC shows it at its ${nb('Wi-Fi')} icon.</li>
<li>On the phone, tap ${b('Search again')}.</li>
</ol>
<p>Some routers keep ${nb('Wi-Fi')} devices apart. Their setting that lets ${nb('Wi-Fi')} devices talk to each other must be switched on.</p>`,
    choices: ["The network is right, it still doesn't work"],
  },

  'pcnf-firewall': {
    title: 'Does the PC let the phone through?',
    body: `<p>Open the settings on the PC: ${house} → ${b('Settings…')}</p>
<p>Is there a yellow notice at the top that says “Windows Firewall is blocking incoming connections”?</p>`,
    choices: ['Yes, yellow firewall notice', 'No, no notice'],
  },

  firewall: {
    title: 'Windows Firewall is blocking',
    body: `<ol>
<li>Click ${b('Allow')} in the yellow notice.</li>
<li>Windows asks for administrator permission: confirm with ${b('Yes')}.</li>
<li>The notice disappears. On the phone, tap ${b('Search again')}.</li>
</ol>
<p>The rule applies to Marvolin only, and every connection is still verified against your phone's key.</p>
<p>No administrator rights (on a work PC, for example)? The Microsoft Store version helps: it brings its own firewall rule.</p>`,
    choices: ["That didn't help"],
  },

  'pcnf-other-blockers': {
    title: 'What else can be in the way',
    body: `<ul>
<li>${b('An antivirus suite with its own firewall')}: set your home network to “private” or “trusted” there, or allow Marvolin.</li>
<li>${b('A VPN')} on the phone or the PC: switch it off at home for a moment, or allow access to the local network in it.</li>
<li>${b('A new router or a new IP address')}: quit Marvolin (${house} → ${b('Quit')}) and start it again.</li>
</ul>`,
    choices: ['Still not'],
  },

  'pcnf-reconnect': {
    title: 'Connect again',
    body: `<p>If nothing else helps, connect phone and PC once more. Nothing is lost on the PC, and photos already backed up are not transferred again.</p>
<ol>
<li>On the phone: ${b('⋮')} → ${b('Disconnect from PC')}.</li>
<li>On the PC: ${house} → ${b('Connect a new device…')}</li>
<li>On the phone: tap ${b('Connect PC')} and scan the code. Answer “Is this the same phone?” with ${b('Yes')}.</li>
</ol>`,
    choices: ["It still doesn't work"],
  },

  'not-backing-up': {
    title: "Backups don't happen",
    body: `<p>What does the phone app show?</p>`,
    choices: [
      '“Waiting for home Wi-Fi”',
      '“PC not found”',
      '“Connection lost”',
      '“Access to photos needed”',
      'Green tick, but new photos are missing',
      '“Backup interrupted”',
      '“Update needed”',
      '“… could not be transferred three times”',
      '“The target folder on the PC is not writable”',
    ],
  },

  'wait-wifi': {
    title: '“Waiting for home Wi-Fi”',
    body: `<p>Marvolin backs up only over ${nb('Wi-Fi')}, never over mobile data – and the phone is on no ${nb('Wi-Fi')} right now.</p>
<p>As soon as it is connected to your home ${nb('Wi-Fi')}, the backup starts by itself. A hotspot that the phone itself shares does not count as ${nb('Wi-Fi')}.</p>`,
  },

  unpaired: {
    title: '“Connection lost”',
    body: `<p>The PC no longer knows this phone. Usually it was removed there, in the settings under ${b('Connected devices')}, or a second phone with the same name took its place.</p>
<p>Tap ${b('Connect again')} and scan the QR code on the PC. Nothing is lost on the PC, and the folder stays the same.</p>`,
    choices: ['We have two phones with the same name'],
  },

  'media-access': {
    title: '“Access to photos needed”',
    body: `<p>Without access to all photos and videos, Marvolin can back up nothing. Tap ${b('Allow access')} → ${b('Allow all')}; “Selected photos” is not enough.</p>
<p>If Android no longer asks, set the app's permission for photos and videos to always allow all.</p>
<p>Did the notice come after months without you doing anything? Android removes the permissions of apps that have not been opened for a long time. To prevent that, switch off the app's setting that pauses its activity when it is not used (on Samsung: that removes its permissions when it is not used).</p>
<p>Photos on the PC without their location? Switch on the phone app's option to back up photo locations. It applies to new backups only.</p>
<p>Marvolin never deletes anything – neither on the phone nor on the PC.</p>`,
  },

  'stale-backup': {
    title: 'Green tick, but new photos are missing',
    body: `<p>The date “Last checked” below the tick tells you when the app last ran. Days ago means it does not run in the background. (After ${nb('7 days')} without a backup the app shows a warning instead of the tick.)</p>
<ul>
<li>${b('Back up now')} sends the new photos at once.</li>
<li>Allow the app in the background (${b('⋮')} → ${b('Allow in background')}) so that it works by itself.</li>
</ul>`,
    choices: ['Samsung, Xiaomi and others: in more detail', 'Only certain photos are missing'],
  },

  background: {
    title: 'Let Marvolin run in the background',
    body: `<p>Many phones stop apps in the background to save battery. The app then backs up only when you open it. Allow it to run in the background:</p>
<ul>
<li>${b('All phones')}: in the app, ${b('⋮')} → ${b('Allow in background')}.</li>
<li>${b('Samsung')}: ${b('Settings')} → ${b('Apps')} → ${b('Marvolin')} → ${b('Battery')} → ${b('Unrestricted')}; also remove Marvolin from the “Sleeping apps”.</li>
<li>${b('Xiaomi, Redmi and POCO')}: ${b('Settings')} → ${b('Apps')} → ${b('Manage apps')} → ${b('Marvolin')} → ${b('Battery saver')} → ${b('No restrictions')}, and switch on ${b('Autostart')}.</li>
<li>${b('Huawei and Honor')}: ${b('Settings')} → ${b('Battery')} → ${b('App launch')} → ${b('Marvolin')}: switch off ${b('Manage automatically')} and allow everything.</li>
<li>${b('OnePlus, Oppo and Realme')}: ${b('Settings')} → ${b('Apps')} → ${b('Marvolin')} → ${b('Battery usage')} → allow ${b('background activity')}.</li>
</ul>
<p>On some brands, swiping the app away from the recent apps stops it completely.</p>`,
  },

  interrupted: {
    title: '“Backup interrupted”',
    body: `<p>The backup was paused – for example because the ${nb('Wi-Fi')} dropped for a moment, you tapped ${b('Cancel')} or Android saved battery.</p>
<p>Nothing is lost. ${b('Continue backup')} picks up exactly where it stopped.</p>`,
  },

  'update-needed': {
    title: '“Update needed”',
    body: `<p>Phone and PC no longer fit together because one side is too old. The message says which one.</p>
<ul>
<li>${b('Phone app')}: update it on Google Play.</li>
<li>${b('PC from the Microsoft Store')}: through the Store's updates.</li>
<li>${b('PC installed from the website')}: ${house} → ${b('Check for updates')}.</li>
</ul>
<p>Your connection and the progress so far stay.</p>`,
  },

  'file-failed': {
    title: "One file doesn't work",
    body: `<p>A single file failed to transfer three times. Usually it was being edited, or the phone itself cannot read it any more (on a damaged memory card, for example). All other photos are backed up normally.</p>
<p>${b('Skip file')} leaves this one file out. If the phone cannot show the file either, it is most likely damaged.</p>`,
  },

  'pc-warning': {
    title: 'Marvolin on the PC shows a sign',
    body: `<p>What does the house icon's tooltip say when you point at it, or what do the settings show?</p>`,
    choices: [
      '“Windows Firewall is blocking incoming connections”',
      '“Low disk space at the target”',
      '“Error: …” about the target folder',
      '“… files could not be backed up”',
      '“No phone connected yet”',
      '“This folder is in OneDrive”',
      '“Marvolin is installed twice”',
      "“Marvolin doesn't start with Windows”",
      '“… is protecting this PC with its own firewall”',
    ],
  },

  'duplicate-install': {
    title: 'Marvolin is installed twice',
    body: `<p>Marvolin is on this PC twice – usually once from the Microsoft Store and once from the website. Both start with Windows, and only one can accept photos.</p>
<ol>
<li>Find both under ${b('Settings')} → ${b('Apps')} → ${b('Installed apps')}.</li>
<li>Uninstall one. Best keep the one from the Store: it updates through the Store.</li>
<li>Start the remaining one again.</li>
</ol>
<p>Your photos stay in the target folder. If the phone cannot find the PC afterwards, connect it once more.</p>`,
  },

  'disk-low': {
    title: '“Low disk space at the target”',
    body: `<p>Less than ${nb('5 GB')} is free on the drive that holds the target folder. A completely full drive stops the backup.</p>
<ul>
<li>Free up space: ${b('Settings')} → ${b('System')} → ${b('Storage')} → ${b('Cleanup recommendations')}.</li>
<li>Or choose a target folder on a larger drive in the settings (${house} → ${b('Settings…')}). New photos then go there; the previous ones stay where they are.</li>
</ul>`,
  },

  'pc-storage': {
    title: "The target folder isn't reachable",
    body: `<p>Marvolin cannot write to the target folder right now. Usually it lies on a USB drive that is not plugged in, or on a NAS that is asleep or off.</p>
<ol>
<li>Plug the drive in or switch the NAS on.</li>
<li>On the phone, tap ${b('Back up now')}.</li>
</ol>
<p>A network drive with a letter is sometimes not yet connected after signing in. Open it once in Explorer, then it works.</p>`,
  },

  'pc-files-failed': {
    title: '“… files could not be backed up”',
    body: `<p>You don't need to do anything: those files are tried again with the next backup. A file that fails three times is reported on the phone with an explanation.</p>`,
    choices: ['What the phone shows then'],
  },

  'pc-no-phone': {
    title: '“No phone connected yet”',
    body: `<p>Marvolin runs on the PC, but no phone is paired yet.</p>
<ol>
<li>On the PC: ${house} → ${b('Connect a new device…')} The PC shows a QR code.</li>
<li>In the phone app, tap ${b('Connect PC')} and scan the code.</li>
</ol>`,
    choices: ['Something goes wrong when scanning'],
  },

  'where-photos': {
    title: 'Where are my photos?',
    body: `<p>Your photos are on the PC, in the target folder you chose during setup. The quickest way there: ${house} → ${b('Open folder')}. The phone app shows the path too.</p>
<p>Inside there is a folder for each phone, with years and months below it, for example ${code('Marvolin\\Pixel 8a\\2026\\2026-09\\')}.</p>
<p>Pictures from WhatsApp, Telegram, Signal and screenshots lie in subfolders of their own, for example ${code('Pixel 8a\\WhatsApp\\2026\\2026-09\\')}. Nothing changes on the phone.</p>`,
    choices: [
      'WhatsApp, screenshots and other sources',
      'Find a particular photo',
      "The Windows Photos app doesn't show them",
      'Something is missing',
      'The date is wrong',
      'The photos end up in OneDrive',
    ],
  },

  sources: {
    title: 'WhatsApp, Telegram, screenshots and more',
    body: `<p>By itself Marvolin backs up the camera: all photos and videos taken with the phone. You can add these sources:</p>
<ul>
<li>WhatsApp images and videos</li>
<li>Telegram images and videos</li>
<li>Signal (only media explicitly saved in Signal)</li>
<li>Screenshots</li>
<li>Other picture folders (imports from a digital camera, pictures edited in photo apps)</li>
</ul>
<p>After the first backup the app asks once whether to include the sources it found. Later: ${b('⋮')} → ${b('Sources')}, tick what you want and tap ${b('OK')}. The backup starts at once and catches up on everything already on the phone.</p>
<p>On the PC each source gets its own subfolder in the phone's folder, again with years and months: ${code('Pixel 8a\\WhatsApp\\2026\\2026-09\\')}, likewise ${code('Telegram')}, ${code('Signal')} and ${code('Screenshots')}. Other picture folders keep their name from the phone. Camera photos lie directly under the phone's year folders.</p>
<p>If you untick a source, no new pictures come from it; what is already on the PC stays.</p>`,
    choices: ["Where is my phone's folder?", 'WhatsApp pictures have the wrong date'],
  },

  'find-photo': {
    title: 'Find a particular photo',
    body: `<ul>
<li>${b('By date')}: open the folder of the year and month, for example ${code('2025\\2025-07')} for July 2025.</li>
<li>${b('By name')}: type into Explorer's search box. The file names are those of the phone, with the date in them, such as ${code('PXL_20250714')} or ${code('IMG-20250714-WA0003')}.</li>
<li>${b('From the phone')}: the gallery shows a photo's file name and date taken – that is its name on the PC too.</li>
</ul>`,
  },

  'photos-app': {
    title: "The Windows Photos app doesn't show them",
    body: `<p>The Photos app only shows folders it knows. If your target folder is outside “Pictures” (on D: or an external drive), add it once:</p>
<p>${b('Photos')} → ${b('Folders')} → ${b('Add a folder')} → choose the Marvolin target folder.</p>`,
  },

  'missing-photos': {
    title: 'Some photos are missing',
    body: `<p>The usual reasons, each with its remedy:</p>
<ul>
<li>${b('WhatsApp, Telegram, Signal and screenshots')} are backed up only when switched on: ${go('sources', 'switch on sources')}.</li>
<li>${b("Google Photos' “Free up space”")} leaves the photos themselves only at Google: ${go('missing-google', 'photos that are only in Google Photos')}.</li>
<li>${b('A secure folder, a private space or a work profile')} is out of Marvolin's reach.</li>
<li>${b('Deleted or moved on the PC')}: Marvolin remembers such a file as backed up and does not send it again by itself. Restore it from the recycle bin, or choose ${b('Back up missing files again…')} in the settings on the PC. The phone then sends everything that is missing on the PC again with its next backup – as long as it is still on the phone.</li>
<li>${b('A skipped file')}: ${go('file-failed', "one file doesn't work")}.</li>
</ul>`,
  },

  'something-missing': {
    title: 'My photos are there, but something is missing',
    body: `<p>The backup works in principle. By itself Marvolin backs up only what the phone's camera takes. What is missing?</p>`,
    choices: [
      'Pictures from WhatsApp, Telegram or Signal',
      'Screenshots',
      'The newest photos from the last few days',
      'Older photos that I can see in Google Photos',
      'Pictures from other apps or from downloads',
      'Photos I deleted or moved on the PC',
      'Something else',
    ],
  },

  'missing-google': {
    title: 'Photos that are only in Google Photos now',
    body: `<p>Google Photos also shows pictures that are no longer on the phone. “Free up space” deleted the photos themselves from the phone and kept them only in the cloud – and Marvolin can back up only what is on the phone.</p>
<p>A photo's details in Google Photos show whether it still has a folder on the device.</p>
<p>You can download such photos with ${takeout('Google Takeout')} and copy them into the Marvolin folder by hand.</p>`,
  },

  'missing-other-apps': {
    title: 'Pictures from other apps or from downloads',
    body: `<p>Apps that save to the “Pictures” folder (Instagram, photo editing apps, imports from a digital camera) are covered by the source ${b('Other picture folders')}. Each app gets a subfolder with its name on the PC.</p>
<p>Downloaded pictures (the “Download” folder) are not backed up: they are mostly copies of something that exists elsewhere. Save a picture you want to the gallery, or copy it to the PC by hand.</p>`,
    choices: ['Switch on sources'],
  },

  'wrong-date': {
    title: 'The date is wrong',
    body: `<p>Marvolin sorts by the date taken: a photo from July 2023 goes into ${code('2023\\2023-07')}, whenever it was backed up.</p>
<p>Since ${nb('version 1.0.3')} every file also carries its capture time as its modification date in Explorer. Older backups show the backup day there; sorting by date taken, or the Photos app, helps.</p>
<p>WhatsApp pictures carry no date taken. Their date comes from the file name: ${code('IMG-20230714-WA0003')} is ${nb('14 July 2023')}.</p>`,
  },

  onedrive: {
    title: 'The photos end up in OneDrive',
    body: `<p>On many PCs the “Pictures” folder lies in OneDrive. The photos would then also be uploaded to the cloud, and the free OneDrive storage (${nb('5 GB')}) fills up quickly. That is why Marvolin warns with a yellow notice.</p>
<ol>
<li>${house} → ${b('Settings…')}</li>
<li>At ${b('Target folder')}, click ${b('Choose folder…')} and pick a folder outside OneDrive – in your user folder or on an external drive.</li>
<li>Click ${b('Save')}.</li>
</ol>
<p>New photos then go to the new folder. You can move the previous ones there in Explorer.</p>`,
  },

  changes: {
    title: 'Something has changed',
    body: `<p>What is new?</p>`,
    choices: [
      'I have a new phone',
      'A second phone should back up too',
      'I reinstalled the app',
      'I have a new PC',
      'New router or moved house',
    ],
  },

  'new-phone': {
    title: 'A new phone',
    body: `<p>Install the app on the new phone and connect it to the PC: ${b('Connect PC')}, then scan the QR code.</p>
<p>A new phone with a different name from the old one gets its own folder on the PC, and photos carried over from the old phone are backed up once more.</p>
<p>To continue the previous folder, first give the new phone the old one's name (${b('Settings')} → ${b('About phone')} → ${b('Device name')}), and answer “Is this the same phone?” with ${b('Yes')} when connecting. Then only new photos are added.</p>`,
  },

  'second-phone': {
    title: 'A second phone',
    body: `<p>One PC backs up several phones, each into its own folder.</p>
<ol>
<li>On the PC: ${house} → ${b('Connect a new device…')}</li>
<li>On the second phone: install the app, tap ${b('Connect PC')} and scan the code.</li>
</ol>
<p>Two phones with the same name (two identical models) make the app ask “Is this the same phone?”. Answer ${b('No, another one')}: the second phone gets a name of its own.</p>`,
  },

  'reinstall-app': {
    title: 'App reinstalled',
    body: `<p>Connect the phone again: ${b('Connect PC')}, then scan the code on the PC. Answer “Is this the same phone?” with ${b('Yes')}.</p>
<p>The folder on the PC and everything already backed up stay, and nothing is transferred twice.</p>
<p>Afterwards, ${go('sources', 'switch the sources you want on again')}.</p>`,
  },

  'new-pc': {
    title: 'A new PC',
    body: `<p>Install Marvolin on the new PC and connect the phone again: on the phone ${b('⋮')} → ${b('Disconnect from PC')}, then ${b('Connect PC')} and scan the new code.</p>
<p>The new PC does not know your previous photos, so the whole collection comes once more. To keep the old photos, copy the previous Marvolin folder over from the old PC, for example with an external drive.</p>`,
  },

  'new-router': {
    title: 'New router or moved house',
    body: `<p>Marvolin remembers no ${nb('Wi-Fi')} name, so a new ${nb('Wi-Fi')} is no problem – as long as phone and PC are on the same one.</p>
<p>When the PC gets a new address, Marvolin announces it by itself within half a minute. If the phone still cannot find the PC, quit Marvolin (${house} → ${b('Quit')}) and start it again, or restart the PC.</p>`,
    choices: ["It still doesn't work"],
  },

  contact: {
    title: "We'll take a look",
    body: `<p>Write to us at ${mail()}. It helps most if you attach the logs:</p>
<ul>
<li>${b('From the phone app')}: ${b('⋮')} → ${b('Diagnostics')} → ${b('Share log')}, and send it by email.</li>
<li>${b('From the PC')}: ${house} → ${b('Settings…')} → ${b('Log folder')}, the newest file.</li>
</ul>
<p>The logs contain file names and technical details, but no photos.</p>`,
  },
};
