// How a member of staff works the desk's pages: by their labels, roles and links, as a person
// (or a screen reader) finds them. The tests and the screenshots share these steps.

export function ticketUrl(desk, ticket) {
  return `${desk.deskUrl}/tickets/${ticket}`;
}

export function onSignIn(page) {
  return page.getByLabel('Password', { exact: true });
}

export async function signIn(page, desk, name, password) {
  if (!page.url().startsWith(desk.deskUrl)) await page.goto(`${desk.deskUrl}/`);
  await page.getByLabel('Name', { exact: true }).fill(name);
  await onSignIn(page).fill(password);
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: 'Sign in' }).click(),
  ]);
}

export async function signOut(page) {
  await Promise.all([
    page.waitForNavigation(),
    page.getByRole('button', { name: 'Sign out' }).click(),
  ]);
}

// The find box every signed-in page carries.
export async function find(page, typed) {
  const box = page.getByRole('searchbox', { name: 'Find a ticket' });
  await box.fill(typed);
  await Promise.all([page.waitForNavigation(), box.press('Enter')]);
}

// Fills the list's filters (by their labels) and applies them.
export async function filterList(page, { search, verdict, since } = {}) {
  if (since !== undefined) await page.getByLabel('Received since', { exact: true }).fill(since);
  if (search !== undefined) await page.getByRole('searchbox', { name: 'Search', exact: true }).fill(search);
  if (verdict !== undefined) {
    const select = page.getByLabel('Verdict', { exact: true });
    const labels = await select.locator('option').allTextContents();
    const label = labels.find((text) => verdict.test(text));
    if (!label) throw new Error(`no verdict like ${verdict} among ${labels.join(', ')}`);
    await select.selectOption({ label });
  }
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Apply' }).click()]);
}

// The tickets a list page links to, in the order shown.
export function listedTickets(page) {
  return page.locator('a[href^="/tickets/QD-"]').evaluateAll((anchors) => [
    ...new Set(anchors.map((a) => /^\/tickets\/(QD[-0-9A-Z]+)$/.exec(a.getAttribute('href'))?.[1])
      .filter(Boolean)),
  ]);
}
