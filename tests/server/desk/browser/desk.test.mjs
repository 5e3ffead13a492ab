// The support desk in a real browser: Debian's Chromium, headless, against the real server with
// its desk listener, a staff account made by `user add`, a ticket uploaded by the real client and
// a corpus of hostile bundles. Run by CTest (label "browser"): node --test desk.test.mjs.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { crashBundle, firstGroupLink } from './crash_bundle.mjs';
import { DeskServer, crashFixture, launchBrowser } from './desk_server.mjs';
import { filterList, find, listedTickets, onSignIn, signIn, signOut, ticketUrl } from './desk_pages.mjs';
import { hostileBundles, kBidiControls } from './hostile_bundles.mjs';
import { activeMarkup, guardedContext, payloadFlag } from './page_guard.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const axePath = path.join(here, 'node_modules/axe-core/axe.min.js');
const kNote = 'Crackles when Quorvel loads on the vocal bus';
const kStaff = 'ana';
// A hostile ticket has a few files; more links than this on its page is a fault of its own.
const kMostLinksFollowed = 60;
// The server's worker symbolicates an upload within a second or two; a group not listed by then
// is a fault.
const kGroupBoundMs = 30_000;

async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch (error) {
    throw new Error(`playwright-core is not installed: run "npm ci" in ${here} (${error.message})`);
  }
}

let desk;
let browser;
let password;
let clientTicket;
const hostile = [];
// The ticket whose crash reports the server groups, or why there is none.
let crash;
// Whatever the server must never write to its log: every password typed into the sign-in form
// and every session cookie's value, of each server the tests start.
const secrets = new Map();

function keepSecret(server, value) {
  if (!secrets.has(server)) secrets.set(server, new Set());
  secrets.get(server).add(value);
}

async function keepSessionCookies(server, context) {
  for (const cookie of await context.cookies()) {
    if (/session/.test(cookie.name)) keepSecret(server, cookie.value);
  }
}

before(async () => {
  const { chromium } = await loadPlaywright();
  desk = await DeskServer.start({ webhook: true });
  password = randomBytes(18).toString('base64url');
  keepSecret(desk, password);
  await desk.addStaff(kStaff, password);
  clientTicket = await desk.collect(kNote);
  // The list orders by the second of arrival: the hostile tickets come a second later.
  await new Promise((resolve) => setTimeout(resolve, 1100));
  for (const bundle of hostileBundles()) hostile.push({ ...bundle, ticket: await desk.upload(bundle.zip) });
  // The symbols first, so the server's own worker groups the upload as it arrives.
  crash = await crashFixture();
  if (!crash.missing) {
    await desk.addSymbols(crash.dsyms);
    crash.ticket = await desk.upload(crashBundle(crash.auCrashes));
  }
  browser = await launchBrowser(chromium, desk);
});

after(async () => {
  await browser?.close();
  await desk?.stop();
});

// A context with a session of its own, signed in through the form.
async function freshlySignedInPage(options = {}) {
  const { context, seen } = await guardedContext(browser, desk, options);
  const page = await context.newPage();
  await signIn(page, desk, kStaff, password);
  await keepSessionCookies(desk, context);
  return { context, page, seen };
}

// A context with the session most tests share: a sign-in costs an Argon2id hash (64 MiB and a
// good part of a second on a busy machine), so it is made once.
let sharedSession;
async function signedInPage(options = {}) {
  if (!sharedSession) {
    const { context } = await freshlySignedInPage();
    sharedSession = await context.storageState();
    await context.close();
  }
  const { context, seen } = await guardedContext(browser, desk, { ...options, storageState: sharedSession });
  const page = await context.newPage();
  await page.goto(`${desk.deskUrl}/tickets`);
  assert.equal(await onSignIn(page).count(), 0, 'the shared session no longer opens the desk');
  return { context, page, seen };
}

// A valid ticket's check symbol, as the server computes it (Crockford's mod 37).
const kSymbols = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
function checkValue(data) {
  let remainder = 0;
  for (const c of data) remainder = (remainder * 32 + kSymbols.indexOf(c)) % 37;
  return remainder;
}

function grouped(symbols) {
  return `QD-${symbols.match(/.{4}/g).join('-')}`;
}

// A ticket that reads well but was never issued.
function unknownTicket() {
  for (let attempt = 0; attempt < 100; attempt++) {
    const data = Array.from(randomBytes(23), (byte) => kSymbols[byte & 31]).join('');
    const check = checkValue(data);
    if (check < 32) return grouped(data + kSymbols[check]);
  }
  throw new Error('no valid ticket in 100 draws');
}

describe('signing in and out', () => {
  test('a page without a session leads to sign-in; a wrong password is refused', async () => {
    const { context, seen } = await guardedContext(browser, desk);
    const page = await context.newPage();
    await page.goto(ticketUrl(desk, clientTicket));
    await assert.doesNotReject(onSignIn(page).waitFor({ timeout: 5000 }));
    assert.equal(await page.getByText(clientTicket).count(), 0);

    await signIn(page, desk, kStaff, `${password}x`);
    await assert.doesNotReject(onSignIn(page).waitFor({ timeout: 5000 }));
    assert.match(await page.locator('body').innerText(), /wrong|incorrect|not recogni[sz]ed/i);
    assert.deepEqual(seen.foreign, []);
    await context.close();
  });

  test('signed in the list shows the ticket; signed out the session is gone on the server', async () => {
    const { context, page } = await freshlySignedInPage();
    assert.ok((await listedTickets(page)).includes(clientTicket));
    const cookies = await context.cookies();
    const session = cookies.find((cookie) => /session/.test(cookie.name));
    assert.ok(session, `no session cookie among ${JSON.stringify(cookies.map((cookie) => cookie.name))}`);
    assert.deepEqual([session.httpOnly, session.secure, session.sameSite, session.path],
      [true, true, 'Strict', '/']);

    await signOut(page);
    await assert.doesNotReject(onSignIn(page).waitFor({ timeout: 5000 }));
    // The old cookie, played back, opens nothing: sign-out ended the session on the server.
    const replay = await browser.newContext();
    await replay.addCookies([session]);
    const again = await replay.newPage();
    await again.goto(`${desk.deskUrl}/`);
    assert.equal(await onSignIn(again).count(), 1);
    assert.equal((await listedTickets(again)).length, 0);
    await replay.close();
    await context.close();
  });
});

describe('ended sessions', () => {
  test('a session ended on the server sends the next page to sign-in, which says so', async () => {
    const name = 'ben';
    const secret = randomBytes(18).toString('base64url');
    keepSecret(desk, secret);
    await desk.addStaff(name, secret);
    const { context } = await guardedContext(browser, desk);
    const page = await context.newPage();
    await signIn(page, desk, name, secret);
    await keepSessionCookies(desk, context);
    assert.ok((await listedTickets(page)).includes(clientTicket));

    await desk.disableStaff(name);
    await page.goto(ticketUrl(desk, clientTicket));
    await assert.doesNotReject(onSignIn(page).waitFor({ timeout: 5000 }));
    assert.match(await page.getByRole('alert').innerText(), /session .*was ended/i);
    assert.equal(await page.getByText('At a glance').count(), 0);
    await context.close();
  });

  // A desk of its own whose sessions lapse after a few seconds idle, so that waiting past the
  // bound takes seconds and no page in between renews the session.
  test('an idle session times out', async () => {
    const idleSeconds = 5;
    const short = await DeskServer.start({ extraArgs: ['--session-idle', `${idleSeconds}s`] });
    let shortBrowser;
    try {
      const secret = randomBytes(18).toString('base64url');
      keepSecret(short, secret);
      await short.addStaff(kStaff, secret);
      const { chromium } = await loadPlaywright();
      shortBrowser = await launchBrowser(chromium, short);
      const { context, seen } = await guardedContext(shortBrowser, short);
      const page = await context.newPage();
      await signIn(page, short, kStaff, secret);
      await keepSessionCookies(short, context);
      assert.equal(await onSignIn(page).count(), 0, 'the sign-in did not open the desk');
      assert.match(new URL(page.url()).pathname, /^\/tickets$/);

      // The store counts whole seconds: two more than the bound is past it whatever the rounding.
      await new Promise((resolve) => setTimeout(resolve, (idleSeconds + 2) * 1000));
      await page.goto(`${short.deskUrl}/tickets`);
      await assert.doesNotReject(onSignIn(page).waitFor({ timeout: 5000 }));
      assert.equal(new URL(page.url()).pathname, '/login');
      assert.match(await page.getByRole('alert').innerText(), /session has expired/i);
      assert.equal(await page.locator('#tickets').count(), 0);
      assert.deepEqual(seen.foreign, []);
      await context.close();
    } finally {
      await shortBrowser?.close();
      await short.stop();
    }
  });
});

describe('finding a ticket as a user reads it out', () => {
  const mistyped = (ticket) => {
    const last = ticket.at(-1);
    return ticket.slice(0, -1) + kSymbols[(kSymbols.indexOf(last) + 1) % 32];
  };
  const cases = [
    { name: 'lowercase without dashes', typed: (t) => t.toLowerCase().replaceAll('-', ''), found: true },
    { name: 'with I, L and O for 1 and 0', typed: (t) => t.replace(/1/g, 'l').replace(/0/g, 'o'), found: true },
    { name: 'a wrong check symbol', typed: mistyped, message: /mistyped/i },
    { name: 'a ticket never issued', typed: () => unknownTicket(), message: /not found|no ticket/i },
  ];
  for (const { name, typed, found, message } of cases) {
    test(name, async () => {
      const { context, page } = await signedInPage();
      await find(page, typed(clientTicket));
      const text = await page.locator('body').innerText();
      if (found) {
        assert.match(page.url(), new RegExp(`/tickets/${clientTicket}$`));
        assert.ok(text.includes(clientTicket));
      } else {
        assert.match(text, message);
        assert.doesNotMatch(page.url(), new RegExp(`/tickets/${clientTicket}$`));
      }
      await context.close();
    });
  }
});

describe('the list and a ticket', () => {
  test('words of the note and the verdict filter the list', async () => {
    const { context, page } = await signedInPage();
    const all = await listedTickets(page);
    assert.ok(all.length >= 1 + hostile.length, `listed ${all.join(' ')}`);
    // Newest first: the hostile bundles were uploaded after the client's.
    assert.equal(all.at(-1), clientTicket);

    await filterList(page, { search: 'vocal' });
    assert.deepEqual(await listedTickets(page), [clientTicket]);

    await page.goto(`${desk.deskUrl}/tickets`);
    await filterList(page, { verdict: /quorvel.*crash/i });
    const crashed = await listedTickets(page);
    const framesTicket = hostile.find((bundle) => bundle.marker === 'crashframes').ticket;
    const noCrash = hostile.find((bundle) => bundle.marker === 'markdown').ticket;
    assert.ok(crashed.includes(clientTicket) && crashed.includes(framesTicket), crashed.join(' '));
    assert.ok(!crashed.includes(noCrash));

    // Every ticket came minutes ago: an age of a day keeps them, a date to come keeps none.
    await page.goto(`${desk.deskUrl}/tickets`);
    await filterList(page, { since: '1d' });
    assert.match(page.url(), /[?&]since=1d(&|$)/);
    assert.deepEqual(await listedTickets(page), all);
    await filterList(page, { since: '2999-01-01' });
    assert.deepEqual(await listedTickets(page), []);
    await context.close();
  });

  test('the hand-off form saves the status to the ticket\'s own address', async () => {
    const { context, page } = await signedInPage();
    const ticket = hostile.find((bundle) => bundle.marker === 'markdown').ticket;
    await page.goto(ticketUrl(desk, ticket));
    await page.getByLabel('Status', { exact: true }).selectOption({ label: 'handled' });
    const [response] = await Promise.all([
      page.waitForResponse((answer) => answer.request().method() === 'POST'),
      page.getByRole('button', { name: 'Save' }).click(),
    ]);
    assert.equal(new URL(response.url()).pathname, `/tickets/${ticket}`);
    assert.equal(response.status(), 303);
    await page.waitForURL(new RegExp(`/tickets/${ticket}#handoff$`));
    assert.equal(await page.getByLabel('Status', { exact: true }).inputValue(), 'handled');
    assert.match(await page.locator('#handoff-updated').innerText(), /ana/);
    await context.close();
  });

  test('the ticket page leads with the verdict, versions and note, then the summary', async () => {
    const { context, page } = await signedInPage();
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: clientTicket }).click()]);
    const text = await page.getByRole('main').innerText();
    for (const expected of [clientTicket, '14.6.1', '1.4.0', 'LUNA', kNote, 'Quorvel Diagnostic Report']) {
      assert.ok(text.includes(expected), `"${expected}" missing from the ticket page`);
    }
    assert.ok(text.indexOf(kNote) < text.indexOf('Quorvel Diagnostic Report') ||
              text.indexOf('14.6.1') < text.indexOf('Quorvel Diagnostic Report'));
    assert.ok(await page.getByRole('heading', { name: 'Quorvel Diagnostic Report' }).count() >= 1);
    await context.close();
  });

  test('a file is found by its name in the archive as by its number', async () => {
    const { context, page } = await signedInPage({ acceptDownloads: true });
    await page.goto(ticketUrl(desk, clientTicket));
    const link = page.locator(`#files a[href^="/tickets/${clientTicket}/files/"]:not([download])`).first();
    const byNumber = await link.evaluate((a) => a.href);
    const name = await link.innerText();
    const byName = `${ticketUrl(desk, clientTicket)}/files/${name.split('/').map(encodeURIComponent).join('/')}`;
    await page.goto(byNumber);
    const shown = await page.locator('#file-lines').innerText();
    await page.goto(byName);
    assert.equal(await page.locator('#file-lines').innerText(), shown);
    // An attachment is no page: its navigation ends in a download, not a load.
    const downloaded = async (url) => {
      const [download] = await Promise.all([
        page.waitForEvent('download', { timeout: 10_000 }),
        page.goto(url).catch(() => {}),
      ]);
      return fs.readFileSync(await download.path());
    };
    const numbered = await downloaded(`${byNumber}/download`);
    assert.ok(numbered.length > 0);
    assert.ok((await downloaded(`${byName}?download=1`)).equals(numbered),
      'the download by name differs from the one by number');
    await context.close();
  });

  test('the archive downloads with the bytes the server keeps', async () => {
    const { context, page } = await signedInPage({ acceptDownloads: true });
    await page.goto(ticketUrl(desk, clientTicket));
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 10_000 }),
      page.getByRole('link', { name: 'Download the archive' }).click(),
    ]);
    const saved = fs.readFileSync(await download.path());
    assert.ok(saved.length > 0);
    assert.ok(saved.equals(fs.readFileSync(desk.archivePath(clientTicket))),
      'the downloaded archive differs from the one on the server');
    assert.match(download.suggestedFilename(), /\.zip$/);
    await context.close();
  });
});

describe('forged and stale requests', () => {
  test('a form posted with a wrong CSRF token is refused and changes nothing', async () => {
    const { context, page } = await freshlySignedInPage();
    const form = page.locator('form').filter({ has: page.getByRole('button', { name: 'Sign out' }) });
    const tokens = form.locator('input[type="hidden"]');
    assert.ok(await tokens.count() >= 1, 'the sign-out form carries no token');
    await tokens.evaluateAll((inputs) => {
      for (const input of inputs) input.value = input.value.replace(/[0-9a-f]/gi, '0');
    });
    const [response] = await Promise.all([
      page.waitForResponse((answer) => answer.request().method() === 'POST'),
      form.getByRole('button', { name: 'Sign out' }).click(),
    ]);
    assert.equal(response.status(), 403);
    // Still signed in: the refused sign-out did not end the session.
    await page.goto(`${desk.deskUrl}/`);
    assert.ok((await listedTickets(page)).includes(clientTicket));
    await context.close();
  });
});

describe('hostile bundles', () => {
  // Every page a member of staff could reach for each hostile ticket: the list, a search for it,
  // its page and each page it links to.
  test('no payload runs, no request leaves for another origin, nothing raw reaches a page', async () => {
    const { context, page, seen } = await signedInPage();
    const visited = new Set();
    const checked = [];
    const problems = [];
    const visit = async (url) => {
      if (visited.has(url) || visited.size >= kMostLinksFollowed) return;
      visited.add(url);
      let response;
      try {
        response = await page.goto(url);
      } catch (error) {
        // An attachment downloads instead of loading: nothing in it is shown.
        if (/Download is starting/.test(error.message)) return;
        throw error;
      }
      const type = response?.headers()['content-type'] ?? '';
      if (!type.startsWith('text/html')) return;
      checked.push(url);
      const body = await response.body();
      try {
        const text = new TextDecoder('utf-8', { fatal: true }).decode(body);
        if (kBidiControls.test(text)) problems.push(`${url}: a raw bidi control`);
      } catch {
        problems.push(`${url}: not valid UTF-8`);
      }
      for (const found of await activeMarkup(page)) problems.push(`${url}: ${found}`);
      if (await payloadFlag(page) !== undefined) problems.push(`${url}: the payload ran`);
    };

    await visit(`${desk.deskUrl}/`);
    for (const bundle of hostile) {
      const ticketPage = ticketUrl(desk, bundle.ticket);
      await visit(ticketPage);
      await page.goto(ticketPage);
      const links = await page.locator('a[href]').evaluateAll((anchors) =>
        anchors.map((a) => a.href).filter((href) => href.startsWith(location.origin)));
      for (const link of links.filter((href) => href.includes(bundle.ticket))) {
        await visit(link.split('#')[0]);
      }
    }
    for (const bundle of hostile) {
      assert.ok(checked.some((url) => url.includes(`/tickets/${bundle.ticket}/files/`)),
        `no file of "${bundle.name}" was shown`);
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(seen.dialogs, []);
    assert.deepEqual(seen.foreign, []);
    assert.deepEqual(seen.console.filter((line) => line.includes('payload')), []);
    await context.close();
  });

  test('hostile text is shown as text', async () => {
    const { context, page } = await signedInPage();
    const notes = hostile.find((bundle) => bundle.marker === 'notefacts');
    await page.goto(ticketUrl(desk, notes.ticket));
    const text = await page.locator('body').innerText();
    assert.ok(text.includes('<script>window.__quorvelPayloadRan='), 'the note\'s markup is not shown');
    const names = hostile.find((bundle) => bundle.marker === 'filenames');
    await page.goto(ticketUrl(desk, names.ticket));
    assert.ok((await page.locator('body').innerText()).includes('<img src=x onerror='),
      'the file name\'s markup is not shown');
    await context.close();
  });
});

describe('crash groups and webhook deliveries', () => {
  test('the crash reports of an upload make a group that lists its ticket', async (t) => {
    if (crash.missing) return t.skip(crash.missing);
    const { context, page } = await signedInPage();
    const link = await firstGroupLink(page, desk, kGroupBoundMs);
    await Promise.all([page.waitForNavigation(), link.click()]);
    assert.match(new URL(page.url()).pathname, /^\/crashes\/[0-9a-f]{16}$/);
    // Both reports of the upload (the .ips and the .crash form) are of the one bug.
    assert.equal(await page.locator('#group-reports').innerText(), '2');
    const rows = page.locator('#group-reports-table tbody tr');
    assert.equal(await rows.count(), 2);
    assert.deepEqual(await listedTickets(page), [crash.ticket]);
    await context.close();
  });

  test('a ticket\'s page leads to its deliveries, pending while the receiver is not there', async () => {
    const { context, page } = await signedInPage();
    await page.goto(ticketUrl(desk, clientTicket));
    await Promise.all([page.waitForNavigation(), page.locator('#ticket-webhooks').click()]);
    assert.equal(new URL(page.url()).pathname, `/tickets/${clientTicket}/webhooks`);
    const cells = await page.locator('#deliveries tbody tr td').allInnerTexts();
    assert.deepEqual(cells.slice(0, 2), [desk.webhookUrl, 'pending']);
    await context.close();
  });
});

describe('accessibility', () => {
  const serious = (violations) => violations
    .filter((violation) => ['serious', 'critical'].includes(violation.impact))
    .map((violation) => `${violation.id}: ${violation.help} (${violation.nodes.map((n) => n.target).join(', ')})`);

  // axe-core is injected as a script of the test, which the desk's CSP would refuse: this
  // context alone bypasses it, and checks nothing about security.
  async function axeContext() {
    const axe = fs.readFileSync(axePath, 'utf8');
    const { context } = await guardedContext(browser, desk, { bypassCSP: true });
    const page = await context.newPage();
    const check = async (label) => {
      await page.evaluate(axe);
      const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
      return serious(result.violations).map((line) => `${label}: ${line}`);
    };
    return { context, page, check };
  }

  test('no serious or critical axe violation on the desk\'s pages', async () => {
    const { context: plain, page, check } = await axeContext();
    const found = [];
    await page.goto(`${desk.deskUrl}/`);
    found.push(...await check('sign-in'));
    await signIn(page, desk, kStaff, password);
    await keepSessionCookies(desk, plain);
    found.push(...await check('list'));
    await find(page, `${clientTicket.slice(0, -1)}${clientTicket.at(-1) === '0' ? '1' : '0'}`);
    found.push(...await check('mistyped ticket'));
    await page.goto(ticketUrl(desk, clientTicket));
    found.push(...await check('ticket'));
    const fileLink = page.locator(`a[href^="/tickets/${clientTicket}/files/"]:not([download])`).first();
    await page.goto(await fileLink.evaluate((a) => a.href));
    assert.ok(await page.locator('#file-lines tbody tr').count() > 0, 'the file view shows no lines');
    found.push(...await check('file view'));
    await page.goto(`${ticketUrl(desk, clientTicket)}/webhooks`);
    assert.equal(await page.locator('#deliveries tbody tr').count(), 1, 'no delivery to check');
    found.push(...await check('webhook deliveries'));
    await page.goto(`${desk.deskUrl}/audit`);
    assert.ok(await page.locator('#audit tbody tr').count() > 0, 'the audit log shows no entry');
    found.push(...await check('audit log'));
    await page.goto(`${desk.deskUrl}/audit?ticket=${clientTicket}`);
    found.push(...await check('a ticket\'s audit log'));
    await page.goto(`${desk.deskUrl}/crashes`);
    found.push(...await check('crash groups'));
    // The page that asks before signing out; only its form's POST ends the session.
    await page.goto(`${desk.deskUrl}/logout`);
    assert.equal(await page.locator('#sign-out-confirm').count(), 1);
    found.push(...await check('sign-out'));
    await page.goto(`${desk.deskUrl}/no-such-page`);
    found.push(...await check('not found'));
    assert.deepEqual(found, []);
    await plain.close();
  });

  test('no serious or critical axe violation on the crash groups with a group, nor on its page',
    async (t) => {
      if (crash.missing) return t.skip(crash.missing);
      const { context, page, check } = await axeContext();
      await signIn(page, desk, kStaff, password);
      await keepSessionCookies(desk, context);
      const found = [];
      const link = await firstGroupLink(page, desk, kGroupBoundMs);
      found.push(...await check('crash groups with a group'));
      await Promise.all([page.waitForNavigation(), link.click()]);
      assert.equal(await page.locator('#group-reports-table tbody tr').count(), 2);
      found.push(...await check('crash group'));
      assert.deepEqual(found, []);
      await context.close();
    });
});

// Last, once every sign-in of the run is done: what the servers wrote to their logs.
describe('the server\'s log', () => {
  test('holds no password typed at sign-in and no session cookie\'s value', () => {
    assert.ok(secrets.size >= 2, 'the tests signed in on fewer servers than they start');
    const problems = [];
    for (const [server, values] of secrets) {
      // One line per desk request: a log without the sign-ins is not the log of this run.
      assert.match(server.log, /\/login/, 'the log has no line for the sign-ins');
      for (const value of values) {
        assert.ok(value.length >= 16, `a secret of ${value.length} characters proves nothing`);
        if (server.log.includes(value)) problems.push(`the log of ${server.deskUrl} holds ${value}`);
      }
    }
    // At least the two passwords and two sessions of the shared server, and the idle one's.
    assert.ok([...secrets.values()].reduce((sum, values) => sum + values.size, 0) >= 6);
    assert.deepEqual(problems, []);
  });
});
