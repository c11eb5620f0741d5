// Drives the configuration page in headless Chromium as a user would: opens the site's "/open"
// address, fills and submits the form, then submits a priority out of range. Writes one JSON
// object with what it saw to RESULT_FILE; screenshots go to SCREENSHOT_DIR.
//
// Usage: node configuration_page.mjs SITE_URL SCREENSHOT_DIR USER_DATA_DIR RESULT_FILE
// Exit status: 0 when the run finished (the caller judges the JSON), 77 when Chromium cannot be
// started on this machine, 1 on any other failure.
import { chromium } from 'playwright-core';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

const [site, screenshots, userDataDir, resultFile] = process.argv.slice(2);

function report(result) {
  writeFileSync(resultFile, JSON.stringify(result));
}
const chromiumPath = process.env.QUOREL_CHROMIUM || '/usr/bin/chromium';
const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function launch() {
  try {
    return await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumFlags,
      viewport: { width: 900, height: 1000 },
      locale: 'zh-CN',
    });
  } catch (error) {
    report({ launchError: String(error.message || error).split('\n')[0] });
    process.exit(77);
  }
}

async function submit(page) {
  await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
}

async function fields(page) {
  return page.$$eval('input', (inputs) =>
    Object.fromEntries(inputs.map((input) => [input.name, input.type === 'checkbox' ? input.checked : input.value])),
  );
}

async function notice(page, selector) {
  const element = await page.$(selector);
  return element ? (await element.textContent()).trim() : null;
}

async function layout(page) {
  return page.evaluate(() => ({
    cardPadding: getComputedStyle(document.querySelector('main')).paddingTop,
    cardWidth: document.querySelector('main').getBoundingClientRect().width,
    buttonColor: getComputedStyle(document.querySelector('button')).backgroundColor,
    columns: getComputedStyle(document.querySelector('.grid')).gridTemplateColumns.split(' ').length,
    buttonFullWidth:
      document.querySelector('button').getBoundingClientRect().width ===
      document.querySelector('.actions').getBoundingClientRect().width,
  }));
}

async function run() {
  const context = await launch();
  const page = context.pages()[0] || (await context.newPage());
  const problems = [];
  const foreignRequests = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('request', (request) => {
    if (!request.url().startsWith(site)) foreignRequests.push(request.url());
  });

  const result = {};
  await page.goto(`${site}/open`);
  result.landedPath = new URL(page.url()).pathname;
  result.title = await page.title();
  result.initial = await fields(page);
  result.wideLayout = await layout(page);
  await page.screenshot({ path: path.join(screenshots, 'configuration-page.png'), fullPage: true });

  await page.fill('input[name="server"]', '  https://sync.example.org/  ');
  await page.fill('input[name="token"]', 'browser-token');
  await page.fill('input[name="name"]', 'Browser laptop');
  await page.fill('input[name="priority"]', '77');
  await page.fill('input[name="pollInterval"]', '1.5');
  await page.uncheck('input[name="autostart"]');
  await submit(page);
  result.savedQuery = new URL(page.url()).search;
  result.savedNotice = await notice(page, '.notice:not(.error)');
  result.saved = await fields(page);
  await page.screenshot({ path: path.join(screenshots, 'configuration-saved.png'), fullPage: true });

  // The browser itself refuses a priority above the input's maximum; the server must too.
  await page.$eval('form', (form) => {
    form.noValidate = true;
  });
  await page.fill('input[name="name"]', 'Renamed laptop');
  await page.fill('input[name="priority"]', '20000');
  await submit(page);
  result.errorNotice = await notice(page, '.notice.error');
  result.afterError = await fields(page);
  await page.screenshot({ path: path.join(screenshots, 'configuration-error.png'), fullPage: true });

  // The layout turns to one column below 540 pixels.
  await page.setViewportSize({ width: 540, height: 900 });
  result.layoutAt540 = await layout(page);
  await page.setViewportSize({ width: 539, height: 900 });
  result.layoutAt539 = await layout(page);
  await page.setViewportSize({ width: 400, height: 900 });
  result.narrowLayout = await layout(page);
  await page.screenshot({ path: path.join(screenshots, 'configuration-narrow.png'), fullPage: true });

  result.problems = problems;
  result.foreignRequests = foreignRequests;
  await context.close();
  report(result);
}

run().catch((error) => {
  report({ failure: String(error.stack || error) });
  process.exit(1);
});
