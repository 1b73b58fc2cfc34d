// The two font files the help pages inline: the build's when it names them, else the ones the
// page folder's packages hold.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const modules = join(dirname(fileURLToPath(import.meta.url)), '../../node_modules/@fontsource-variable');

export const fonts = {
  schibsted: process.env.MARVOLIN_FONT_SCHIBSTED ??
    join(modules, 'schibsted-grotesk/files/schibsted-grotesk-latin-wght-normal.woff2'),
  sourceSans: process.env.MARVOLIN_FONT_SOURCE_SANS ??
    join(modules, 'source-sans-3/files/source-sans-3-latin-wght-normal.woff2'),
};
