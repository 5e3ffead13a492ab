// What a page did besides showing itself: dialogs it opened, what it logged, requests it tried
// for any origin but the desk's (refused before they leave), and the payload flag it set.

import { kFlag } from './hostile_bundles.mjs';

export async function guardedContext(browser, desk, options = {}) {
  const context = await browser.newContext(options);
  const seen = { foreign: [], dialogs: [], console: [] };
  const origin = new URL(desk.deskUrl).origin;
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (new URL(url).origin === origin) return route.continue();
    seen.foreign.push(url);
    return route.abort('blockedbyclient');
  });
  const watch = (page) => {
    page.on('dialog', (dialog) => {
      seen.dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    page.on('console', (message) => seen.console.push(message.text()));
  };
  context.on('page', watch);
  return { context, seen };
}

// The flag a payload sets when it runs; undefined while none has.
export function payloadFlag(page) {
  return page.evaluate((flag) => window[flag], kFlag);
}

// Markup that would act if the browser let it: event-handler attributes, scripts from anywhere
// but the desk, links and images that run script or leave for another origin.
export function activeMarkup(page) {
  return page.evaluate(() => {
    const found = [];
    const here = location.origin;
    for (const element of document.querySelectorAll('*')) {
      for (const attribute of element.attributes) {
        if (/^on/i.test(attribute.name)) found.push(`${element.localName}[${attribute.name}]`);
      }
    }
    for (const script of document.querySelectorAll('script')) {
      if (!script.src || new URL(script.src).origin !== here) found.push(`script ${script.src}`);
    }
    for (const element of document.querySelectorAll('[href], [src], [action], [formaction]')) {
      for (const name of ['href', 'src', 'action', 'formaction']) {
        const value = element.getAttribute(name);
        if (value === null) continue;
        const url = new URL(value, location.href);
        if (/^(javascript|data|vbscript):/i.test(url.protocol)) found.push(`${element.localName} ${value}`);
        const loads = element.localName !== 'a' && !(element.localName === 'form' && name === 'action');
        if (loads && url.origin !== here) found.push(`${element.localName} loads ${value}`);
      }
    }
    for (const element of document.querySelectorAll('iframe, object, embed, frame, base, meta[http-equiv]')) {
      found.push(element.outerHTML.slice(0, 120));
    }
    return found;
  });
}
