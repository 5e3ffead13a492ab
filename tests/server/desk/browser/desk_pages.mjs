// How a member of staff works the desk's pages: by their labels, roles and links, as a person
// (or a screen reader) finds them. The tests and the screenshots share these steps.

// The ticket the desk was asked about appears in its URL as /tickets/QD-....
export function ticketUrl(desk, ticket) {
  return `${desk.deskUrl}/tickets/${ticket}`;
}

export async function signIn(page, desk, name, password) {
  await page.goto(`${desk.deskUrl}/`);
  await page.getByLabel(/name/i).fill(name);
  await page.getByLabel(/password/i).fill(password);
  await Promise.all([
    page.waitForLoadState('load'),
    page.getByRole('button', { name: /sign in/i }).click(),
  ]);
}

export async function signOut(page) {
  await page.getByRole('button', { name: /sign out/i }).click();
  await page.waitForLoadState('load');
}

export async function find(page, typed) {
  await page.getByRole('searchbox', { name: /ticket/i }).or(page.getByLabel(/find.*ticket/i)).first()
    .fill(typed);
  await Promise.all([
    page.waitForLoadState('load'),
    page.getByRole('button', { name: /^find/i }).click(),
  ]);
}

// The links to tickets on a list page, in the order shown.
export async function listedTickets(page) {
  const links = await page.locator('a[href*="/tickets/QD-"]').evaluateAll(
    (anchors) => anchors.map((a) => /\/tickets\/(QD[-0-9A-Z]+)/.exec(a.getAttribute('href'))[1]));
  return [...new Set(links)];
}
