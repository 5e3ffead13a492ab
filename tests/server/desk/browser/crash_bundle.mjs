// A ticket whose crash reports the server groups: a bundle carrying an au-crashes.txt of the
// stand-in plug-in (crash_fixture.cpp gives it and the plug-in's dSYMs), and the wait for the
// group that the server's worker makes of it. The tests and the screenshots share both.

import { facts } from './hostile_bundles.mjs';
import { zipArchive } from './zip_writer.mjs';

export function crashBundle(auCrashes, note = 'Logic quits when I bounce with Quorvel on the mix bus') {
  const folder = 'quorvel-diagnostics-2026-12-18T09-00-00Z/';
  return zipArchive([
    { name: `${folder}SUMMARY.md`, data: `# Quorvel Diagnostic Report\n\n## User-Reported Issue\n${note}\n` },
    { name: `${folder}facts.json`, data: facts({ userNote: note }) },
    { name: `${folder}au-crashes.txt`, data: auCrashes },
  ]);
}

// The first crash group the list links to, once the server's worker has made it; the page is
// left on the list.
export async function firstGroupLink(page, desk, boundMs) {
  const deadline = Date.now() + boundMs;
  for (let tries = 0; tries < 200 && Date.now() < deadline; tries++) {
    await page.goto(`${desk.deskUrl}/crashes`);
    const link = page.locator('a.group-link').first();
    if (await link.count() > 0) return link;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  throw new Error(`no crash group listed within ${boundMs} ms`);
}
