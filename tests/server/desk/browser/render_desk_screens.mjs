// Renders the desk's sign-in, list and ticket pages to PNG, from the real server with tickets
// the real client delivered: node render_desk_screens.mjs OUTPUT_FOLDER (scripts/render-screens
// sets the programs' paths).

import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { DeskServer, launchBrowser } from './desk_server.mjs';
import { signIn, ticketUrl } from './desk_pages.mjs';

const out = path.resolve(process.argv[2] ?? 'docs/screenshots');
const notes = [
  'Crackles when Quorvel loads on the vocal bus',
  'LUNA quits when I open the Quorvel editor\nIt started after updating to 1.4.0.',
  'Quorvel does not show up in Ableton Live',
];
const viewport = { width: 1280, height: 800 };
// The ticket's page down to its summary's start: the part support reads first.
const ticketViewport = { width: 1280, height: 1400 };

const { chromium } = await import('playwright-core');
const desk = await DeskServer.start();
let browser;
try {
  const password = randomBytes(18).toString('base64url');
  await desk.addStaff('ana', password);
  const tickets = [];
  // Redacted, as the sample home's temporary path would otherwise show in the pages.
  for (const note of notes) tickets.push(await desk.collect(note, { options: ['--redact'] }));
  browser = await launchBrowser(chromium, desk);
  const page = await browser.newPage({ viewport });
  fs.mkdirSync(out, { recursive: true });

  await page.goto(`${desk.deskUrl}/`);
  await page.screenshot({ path: path.join(out, 'desk-sign-in.png') });
  await signIn(page, desk, 'ana', password);
  await page.screenshot({ path: path.join(out, 'desk-list.png') });
  await page.setViewportSize(ticketViewport);
  await page.goto(ticketUrl(desk, tickets[0]));
  await page.screenshot({ path: path.join(out, 'desk-ticket.png') });
  console.log(`desk screens written to ${out}`);
} finally {
  await browser?.close();
  await desk.stop();
}
