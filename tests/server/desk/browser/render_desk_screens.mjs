// Renders the desk's sign-in, list and ticket pages to PNG, from the real server with tickets
// the real client delivered, then the crash groups and a group's page, from a ticket of the
// stand-in plug-in's crash reports grouped with its symbols: node render_desk_screens.mjs
// OUTPUT_FOLDER (scripts/render-screens sets the programs' paths).

import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { crashBundle, firstGroupLink } from './crash_bundle.mjs';
import { DeskServer, crashFixture, launchBrowser } from './desk_server.mjs';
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
const kGroupBoundMs = 30_000;

const { chromium } = await import('playwright-core');
const desk = await DeskServer.start();
let browser;
try {
  const password = randomBytes(18).toString('base64url');
  await desk.addStaff('ana', password);
  const tickets = [];
  // Redacted, as the sample home's temporary path would otherwise show in the pages.
  for (const note of notes) {
    // The list orders by the second of arrival: a second apart, the notes show newest first.
    if (tickets.length > 0) await new Promise((resolve) => setTimeout(resolve, 1100));
    tickets.push(await desk.collect(note, { options: ['--redact'] }));
  }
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

  // After the list's shot, which shows the client's tickets only.
  const crash = await crashFixture();
  if (crash.missing) throw new Error(`no crash group to render: ${crash.missing}`);
  await desk.addSymbols(crash.dsyms);
  await desk.upload(crashBundle(crash.auCrashes));
  await page.setViewportSize(viewport);
  const group = await firstGroupLink(page, desk, kGroupBoundMs);
  await page.screenshot({ path: path.join(out, 'desk-crashes.png') });
  await Promise.all([page.waitForNavigation(), group.click()]);
  await page.screenshot({ path: path.join(out, 'desk-crash-group.png') });
  console.log(`desk screens written to ${out}`);
} finally {
  await browser?.close();
  await desk.stop();
}
