// Chromium's time from a click on the Playback timeline to the first picture shown:
// performance marks in the page from the pointerup to the video's first
// requestVideoFrameCallback after it, over --clicks clicks on the test host's recordings.
//   node first_frame.mjs --host <webserver_test_host> --client <web/client> \
//     --playwright <node_modules/playwright-core/index.mjs> [--clicks 20]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));
const { chromium } = await import(args.playwright);
const clicks = Number(args.clicks || 20);

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zeb-ff-'));
const xml = path.join(tmp, 'ZEB NVR', 'Web', 'xml');
fs.mkdirSync(xml, { recursive: true });
fs.writeFileSync(path.join(xml, 'device.xml'), '<?xml version="1.0" encoding="utf-8"?>\n<devices><device><ChNo>1</ChNo>'
  + '<CamName>Door</CamName><CamAddr>127.0.0.1</CamAddr></device></devices>\n');
fs.writeFileSync(path.join(xml, 'storage.xml'), '<?xml version="1.0" encoding="utf-8"?>\n<storages><storage><DrvName>C</DrvName>'
  + '<DrvEn>1</DrvEn></storage></storages>\n');
const driveC = path.join(tmp, 'drive-c');
fs.mkdirSync(driveC);
const portFile = path.join(tmp, 'port');
const host = spawn(args.host, [path.join(tmp, 'ZEB NVR'), args.client, portFile, path.join(tmp, 'log'), driveC],
  { stdio: ['ignore', 'ignore', 'ignore'] });
let browser;
try {
  let port = '';
  for (let i = 0; i < 1200 && !port; i++) {
    await new Promise((r) => setTimeout(r, 50));
    if (fs.existsSync(portFile)) port = fs.readFileSync(portFile, 'utf8').trim();
  }
  const base = `http://127.0.0.1:${port}`;
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(base + '/');
  await page.waitForURL(/login\.html/);
  const code = fs.readFileSync(path.join(tmp, 'ZEB NVR', 'WebServer', 'setup-code'), 'utf8').trim();
  await page.fill('#code', code);
  await page.fill('#password', 'correct horse');
  await page.fill('#repeat', 'correct horse');
  await page.click('#submit');
  await page.waitForURL(/index\.html/);
  const { spans } = JSON.parse(fs.readFileSync(path.join(driveC, 'recordings.json'), 'utf8'));
  await page.goto(base + '/client/index.html#playback?ch=1&t=' + spans[0][0]);
  await page.locator('[data-testid=span-1]').first().waitFor();
  await page.selectOption('[data-testid=zoom]', String(15 * 60000));
  const times = [];
  for (let i = 0; i < clicks; i++) {
    // Paused first: no picture is shown until the new stream's first.
    if (await page.evaluate(() => !document.querySelector('[data-testid=video]').paused)) await page.click('[data-testid=play]');
    await page.waitForTimeout(300);
    const [s, e] = spans[i % spans.length];
    const at = s + 5000 + ((i * 7919) % Math.max(1, (e - s - 15000) / 1000)) * 1000;
    await page.evaluate(() => {
      window.firstFrameMs = null;
      performance.clearMarks();
      const bar = document.querySelector('[data-testid=timeline-1]');
      bar.addEventListener('pointerup', () => {
        performance.mark('click');
        // Only a picture of the new stream counts (the page gives the video a new source).
        const video = document.querySelector('[data-testid=video]');
        const old = video.src;
        const seen = () => {
          if (video.src === old) { video.requestVideoFrameCallback(seen); return; }
          performance.mark('frame');
          window.firstFrameMs = performance.measure('first', 'click', 'frame').duration;
        };
        video.requestVideoFrameCallback(seen);
      }, { once: true, capture: true });
    });
    const x = await page.locator('[data-testid=timeline-1]').evaluate((bar, t) => {
      const r = bar.getBoundingClientRect();
      return r.left + (t - Number(bar.dataset.from)) / (Number(bar.dataset.to) - Number(bar.dataset.from)) * r.width;
    }, at);
    const box = await page.locator('[data-testid=timeline-1]').boundingBox();
    await page.mouse.click(x, box.y + box.height / 2);
    await page.waitForFunction(() => window.firstFrameMs !== null, null, { timeout: 30000 });
    times.push(await page.evaluate(() => window.firstFrameMs));
  }
  const sorted = [...times].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
  console.log(JSON.stringify({ clicks, p50Ms: Math.round(pct(50)), p95Ms: Math.round(pct(95)), maxMs: Math.round(sorted.at(-1)),
    allMs: times.map(Math.round) }));
} finally {
  if (browser) await browser.close();
  host.kill('SIGTERM');
  await new Promise((r) => host.once('exit', r));
  fs.rmSync(tmp, { recursive: true, force: true });
}
