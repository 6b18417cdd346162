// Browser part of the archive's end-to-end test (tests/app/archive_e2e_test.cpp), which runs
// two whole recorders archiving to one bucket: logs in to a recorder's web client, sees both
// recorders on its Fleet page, and plays a span only the archive holds on its Playback page.
// --base the web client, --password the administrator's, --at the instant to play (UTC ms),
// --out the screenshots' folder.
import { strict as assert } from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));
fs.mkdirSync(args.out, { recursive: true });

let browser;
let failed = false;
try {
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  await page.goto(args.base + '/client/index.html#fleet');
  await page.waitForURL(/login\.html/);
  await page.fill('#user', 'admin');
  await page.fill('#password', args.password);
  await page.click('#submit');
  await page.waitForURL(/index\.html/);

  // Fleet: this recorder and the other one, each with the link to its web client.
  await page.waitForSelector('section h2:text("Fleet")');
  const recorders = page.locator('[data-testid=fleet-recorder]');
  await recorders.nth(1).waitFor({ timeout: 30000 });
  assert.equal(await recorders.count(), 2);
  const texts = await recorders.allTextContents();
  assert.equal(texts.filter((t) => t.includes('(this recorder)')).length, 1, JSON.stringify(texts));
  const links = await page.locator('[data-testid=fleet-link]').evaluateAll((els) => els.map((e) => e.href));
  assert.equal(links.length, 2, JSON.stringify(links));
  assert.ok(links.includes(args.base + '/client/index.html'), JSON.stringify(links));
  await page.screenshot({ path: path.join(args.out, 'archive-fleet.png'), fullPage: true });

  // Playback of the recycled span: the archived part is drawn, the video plays from there.
  const at = Number(args.at);
  await page.goto(args.base + `/client/index.html#playback?ch=1&t=${at}`);
  await page.waitForSelector('section.playback h2:text("Playback")');
  await page.locator('[data-testid=timeline-1] [data-testid=span-1]').first().waitFor({ timeout: 30000 });
  const state = () => page.evaluate(() => {
    const v = document.querySelector('[data-testid=video]');
    const wall = document.querySelector('[data-testid=wall]');
    return { t: v.currentTime, error: v.error && v.error.message, ready: v.readyState, paused: v.paused,
      wall: Number(wall.dataset.ms || 0), message: document.querySelector('[data-testid=message]')?.textContent || '' };
  });
  await page.waitForFunction(() => {
    const v = document.querySelector('[data-testid=video]');
    return v && !v.error && v.currentTime > 0.5;
  }, null, { timeout: 60000 }).catch(async (e) => { throw new Error('no playback: ' + JSON.stringify(await state()) + e.message); });
  const first = await state();
  await page.waitForFunction((t) => {
    const v = document.querySelector('[data-testid=video]');
    return !v.error && v.currentTime > t + 1;
  }, first.t, { timeout: 60000 }).catch(async (e) => { throw new Error('stopped: ' + JSON.stringify(await state()) + e.message); });
  const later = await state();
  assert.equal(later.error, null);
  assert.ok(Math.abs(first.wall - at) < 5000, `the page shows ${first.wall}, not near ${at}`);
  assert.ok(later.wall > first.wall, `the wall time does not advance: ${JSON.stringify([first, later])}`);
  await page.screenshot({ path: path.join(args.out, 'archive-playback.png') });
  assert.deepEqual(errors, []);
  console.log('archive browser: 1 passed, 0 failed');
} catch (e) {
  failed = true;
  console.error(e);
  console.log('archive browser: 0 passed, 1 failed');
} finally {
  if (browser) await browser.close();
}
process.exit(failed ? 1 : 0);
