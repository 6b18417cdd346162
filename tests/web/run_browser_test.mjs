// Browser test of the web client: first login opens Live, add a camera, check the exact
// command text the fake recorder received and the answer shown, visit every page, watch
// the host's three sample cameras live, then play back and download its recordings; a viewer
// account added on the Users page sees only the viewing pages and is refused a change.
// Screenshots are kept in --out.
import { spawn, spawnSync } from 'node:child_process';
import { strict as assert } from 'node:assert';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zeb-web-'));
const nvr = path.join(tmp, 'ZEB NVR');
const xml = path.join(nvr, 'Web', 'xml');
fs.mkdirSync(xml, { recursive: true });
fs.mkdirSync(args.out, { recursive: true });
const write = (name, text) => fs.writeFileSync(path.join(xml, name), text);
write('device.xml', '<?xml version="1.0" encoding="utf-8"?>\n<devices></devices>\n');
const allDay = '1'.repeat(24);
write('schedule.xml', '<?xml version="1.0" encoding="utf-8"?>\n<schedules><schedule><ChNo>2</ChNo><CamName>Yard</CamName>'
  + ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'].map((d) => `<${d}>${allDay}</${d}>`).join('')
  + '</schedule></schedules>\n');
write('storage.xml', '<?xml version="1.0" encoding="utf-8"?>\n<storages><storage><DrvName>C</DrvName><DrvEn>1</DrvEn>'
  + '<DrvRes>120</DrvRes><DrvDesc>System</DrvDesc></storage></storages>\n');
write('system.xml', '<?xml version="1.0" encoding="utf-8"?>\n<root><system><WebPort>8080</WebPort><RemotePort>9000</RemotePort>'
  + '<DDNSEn>0</DDNSEn><DDNSName></DDNSName><DDNSID></DDNSID><DDNSPW>stored</DDNSPW><PreEn>0</PreEn><PreValue>0</PreValue>'
  + '<PostEn>1</PostEn><PostValue>10</PostValue><DiskRecycleEn>1</DiskRecycleEn><VerInfo>x</VerInfo></system></root>\n');
write('searchdevice.xml', '<?xml version="1.0" encoding="utf-8"?>\n<searchdevices><searchdevice><SearchIndex>1</SearchIndex>'
  + '<CamModel>Z100</CamModel><CamIP>127.0.0.1</CamIP><CamPort>8554</CamPort></searchdevice></searchdevices>\n');
fs.writeFileSync(path.join(nvr, 'Web', 'DefURL.js'), 'var DefURL = "127.0.0.1:8080";\r\nvar RouterURL = "";');

const portFile = path.join(tmp, 'port');
const commandLog = path.join(tmp, 'commands.log');
const driveC = path.join(tmp, 'drive-c');
fs.mkdirSync(driveC);
const host = spawn(args.host, [nvr, args.client, portFile, commandLog, driveC], { stdio: ['ignore', 'inherit', 'inherit'] });

let browser;
let failed = false;
try {
  let port = '';
  for (let i = 0; i < 1200 && !port; i++) {
    await new Promise((r) => setTimeout(r, 50));
    if (fs.existsSync(portFile)) port = fs.readFileSync(portFile, 'utf8').trim();
  }
  assert.ok(port, 'the web server did not start');
  const base = `http://127.0.0.1:${port}`;

  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  // First visit: the password is set with the server's one-time code, then the app opens.
  await page.goto(base + '/');
  await page.waitForURL(/login\.html/);
  await page.screenshot({ path: path.join(args.out, 'login.png') });
  const setupCode = fs.readFileSync(path.join(nvr, 'WebServer', 'setup-code'), 'utf8').trim();
  await page.fill('#code', 'wrong code');
  await page.fill('#password', 'correct horse');
  await page.fill('#repeat', 'correct horse');
  await page.click('#submit');
  await page.waitForSelector('text=The setup code is wrong.');
  await page.fill('#code', setupCode);
  await page.fill('#password', 'correct horse');
  await page.fill('#repeat', 'correct horse');
  await page.click('#submit');
  await page.waitForURL(/index\.html/);
  await page.waitForSelector('section.live h2:text("Live")');
  assert.equal(await page.locator('nav a.active').textContent(), 'Live');
  await page.click('nav a[href="#status"]');
  await page.waitForSelector('text=No camera is configured yet.');
  await page.screenshot({ path: path.join(args.out, 'status.png') });

  // Add a camera whose name holds every character the command text must encode.
  await page.click('nav a[href="#cameras"]');
  await page.click('[data-testid=add-camera]');
  const form = page.locator('[data-testid=camera-form]');
  await form.locator('select[name=ChNo]').selectOption('2');
  await form.locator('[name=CamName]').fill('Gate & "Door" = 100%');
  await form.locator('[name=CamAddr]').fill('127.0.0.1');
  await form.locator('[name=CamPort]').fill('8554');
  await form.locator('[name=CamDesc]').fill('Café');
  await form.locator('[name=UserID]').fill('admin');
  await form.locator('[name=UserPW]').fill('pw');
  // A sub stream that is not RTSP is refused before the camera command.
  await form.locator('[data-testid=sub-stream]').fill('http://127.0.0.1/sub');
  await form.locator('button[type=submit]').click();
  const message = page.locator('[data-testid=message]').first();
  await message.filter({ hasText: 'must begin with rtsp://' }).waitFor();
  assert.ok(!fs.existsSync(commandLog) || !fs.readFileSync(commandLog, 'utf8').includes('act=Device'));
  // Its credentials are dropped: the camera's own are used.
  await form.locator('[data-testid=sub-stream]').fill('rtsp://admin:pw@127.0.0.1:8554/sub');
  await form.locator('[data-testid=allow-basic]').check();
  await form.locator('button[type=submit]').click();
  await message.filter({ hasText: 'Recorder answer 101' }).waitFor();
  assert.equal(await message.textContent(), 'Recorder answer 101: Camera added and saved.');
  const options = fs.readFileSync(path.join(nvr, 'Web', 'xml', 'camera_options.xml'), 'utf8');
  for (const part of ['<ChNo>2</ChNo>', '<SubStream>rtsp://127.0.0.1:8554/sub</SubStream>', '<AllowBasic>1</AllowBasic>'])
    assert.ok(options.includes(part), options);
  assert.ok(!options.includes('pw@'), options);
  await page.screenshot({ path: path.join(args.out, 'cameras.png') });

  const commands = fs.readFileSync(commandLog, 'utf8').split('\n').filter((l) => !l.startsWith('701 ') && l);
  assert.deepEqual(commands, ['101 act=Device&Mode=1&ChNo=2&CamName=Gate%20%26%20%22Door%22%20%3D%20100%25'
    + '&CamAddr=127.0.0.1&CamPort=8554&CamDesc=Caf%C3%A9&CamManufacture=ZEB&CamModel=&StreamMethod=&StreamCodec='
    + '&UserID=admin&UserPW=pw']);

  // The other pages render; the stored DDNS password never reaches the page.
  for (const name of ['schedule', 'storage', 'system', 'notify', 'archive', 'search', 'backup']) {
    await page.click(`nav a[href="#${name}"]`);
    await page.waitForSelector('section h2');
    await page.screenshot({ path: path.join(args.out, `${name}.png`), fullPage: true });
  }
  await page.click('nav a[href="#system"]');
  await page.waitForSelector('[name=WebPort]');
  assert.ok(!(await page.content()).includes('stored'), 'the stored password reached the browser');
  const answered = (code) => page.locator('[data-testid=message]').filter({ hasText: `Recorder answer ${code}` }).waitFor();
  const lastCommand = () => fs.readFileSync(commandLog, 'utf8').trim().split('\n').pop();

  await page.click('nav a[href="#storage"]');
  await page.click('button:text("Save drives")');
  await answered(201);
  assert.equal(lastCommand(), '201 act=Storage&DrvName=C&DrvEn=1&DiskRecyleEn=1');

  // Schedule: paint Sunday 00:00-02:00 as event recording and save.
  await page.click('nav a[href="#schedule"]');
  await page.check('input[name=paint][value="2"]');
  await page.locator('td[data-day="0"][data-hour="0"]').click();
  await page.locator('td[data-day="0"][data-hour="1"]').click();
  await page.click('[data-testid=save-schedule]');
  await answered(401);
  assert.equal(lastCommand(), '401 act=Schedule&ChNo=2&W1=22' + '1'.repeat(22) + '&W2=' + allDay + '&W3=' + allDay
    + '&W4=' + allDay + '&W5=' + allDay + '&W6=' + allDay + '&W7=' + allDay + '&PreEn=0&PreValue=0&PostEn=1&PostValue=10');
  await page.screenshot({ path: path.join(args.out, 'schedule-saved.png'), fullPage: true });

  // Search, then take a found camera over into the add form.
  await page.click('nav a[href="#search"]');
  await page.click('button:text("Search")');
  await answered(1001);
  assert.equal(lastCommand(), '1001 act=SearchDevice');
  await page.click('td button:text("Add")');
  assert.equal(await page.locator('[data-testid=camera-form] [name=CamAddr]').inputValue(), '127.0.0.1');
  assert.equal(await page.locator('[data-testid=camera-form] [name=CamPort]').inputValue(), '8554');

  // Backup, then restore it.
  const backup = await page.request.get(base + '/api/backup');
  assert.equal(backup.status(), 200);
  const backupText = await backup.text();
  assert.ok(!backupText.includes('stored'), 'the backup holds a password');
  const backupFile = path.join(tmp, 'zeb-nvr-backup.xml');
  fs.writeFileSync(backupFile, backupText);
  await page.click('nav a[href="#backup"]');
  page.once('dialog', (d) => d.accept());
  await page.setInputFiles('input[type=file]', backupFile);
  await page.click('button:text("Restore")');
  await answered(601);
  assert.match(lastCommand(), /^601 act=Restore&Folder=%2F.*WebServer%2Frestore$/);
  assert.ok(fs.readFileSync(path.join(nvr, 'WebServer', 'restore', 'system.xml'), 'utf8').includes('<DDNSPW>stored</DDNSPW>'));
  await page.screenshot({ path: path.join(args.out, 'backup-restored.png') });

  // The form says what Port means; Status shows each channel's reason.
  await page.click('nav a[href="#cameras"]');
  await page.click('[data-testid=add-camera]');
  assert.match(await page.locator('[data-testid=port-hint]').textContent(), /rtsp:\/\/ or http:\/\/ address.*Port is not used/);
  write('status.xml', '<?xml version="1.0" encoding="UTF-8"?><status><ConnectedCount>1</ConnectedCount>'
    + '<channel><ChNo>1</ChNo><CamName>Door</CamName><CamAddr>10.0.0.1</CamAddr><CamDesc/><Connection>Connected</Connection>'
    + '<Recording>Recording</Recording><Schedule>C</Schedule><FPS>25</FPS><Reason/></channel>'
    + '<channel><ChNo>2</ChNo><CamName>Gate</CamName><CamAddr>10.0.0.2</CamAddr><CamDesc/><Connection>Disconnected</Connection>'
    + '<Recording/><Schedule>C</Schedule><FPS>0</FPS>'
    + '<Reason>camera refused the credentials (DESCRIBE: 401 Unauthorized)</Reason></channel>'
    + '<log><line>Ch 02: (-1031)</line></log></status>');
  await page.click('nav a[href="#status"]');
  await page.locator('[data-testid=reason-2]').waitFor();
  assert.equal(await page.locator('[data-testid=reason-2]').textContent(),
    'camera refused the credentials (DESCRIBE: 401 Unauthorized)');
  assert.equal(await page.locator('[data-testid=reason-1]').textContent(), '');
  assert.ok((await page.locator('thead').first().textContent()).includes('Reason'));
  await page.screenshot({ path: path.join(args.out, 'status-reasons.png'), fullPage: true });

  // Stream access: a user is stored as a digest; the page lists names only.
  await page.click('nav a[href="#system"]');
  const streamUser = page.locator('[data-testid=stream-user-form]');
  await streamUser.locator('[name=user]').fill('viewer');
  await streamUser.locator('[name=password]').fill('secret1');
  await streamUser.locator('button[type=submit]').click();
  await page.locator('[data-testid=stream-users] li').filter({ hasText: 'viewer' }).waitFor();
  assert.match(fs.readFileSync(path.join(nvr, 'StreamRelay', 'users'), 'utf8'), /^viewer:ZEB NVR:[0-9a-f]{32}\n$/);
  assert.ok(!(await page.content()).includes('secret1'));

  // Live: H.264 plays through Media Source, MJPEG shows changing pictures, H.265 shows
  // snapshots with the note (this Chromium cannot play it).
  write('device.xml', '<?xml version="1.0" encoding="utf-8"?>\n<devices>'
    + [['1', 'Door'], ['2', 'Yard'], ['3', 'Gate']].map(([n, name]) => `<device><ChNo>${n}</ChNo><CamName>${name}</CamName>`
      + '<CamAddr>127.0.0.1</CamAddr></device>').join('') + '</devices>\n');
  await page.click('nav a[href="#live"]');
  await page.click('button[data-layout="4"]');
  for (const [n, name] of [['1', 'Door'], ['2', 'Yard'], ['3', 'Gate']])
    assert.match(await page.locator(`[data-testid=tile-${n}] .caption b`).textContent(), new RegExp(`^${n} ${name}$`));
  await page.waitForFunction(() => {
    const v = document.querySelector('[data-testid=tile-1] video');
    return v && !v.error && v.currentTime > 1;
  }, null, { timeout: 60000 });
  const played = await page.evaluate(() => document.querySelector('[data-testid=tile-1] video').currentTime);
  await page.waitForFunction((t) => {
    const v = document.querySelector('[data-testid=tile-1] video');
    return !v.error && v.currentTime > t;
  }, played, { timeout: 60000 });
  assert.equal(await page.locator('[data-testid=state-1]').textContent(), 'live');
  const mjpeg = page.locator('[data-testid=tile-2] img');
  await page.waitForFunction(() => document.querySelector('[data-testid=tile-2] img').naturalWidth > 0, null, { timeout: 60000 });
  const firstPicture = await mjpeg.getAttribute('src');
  await page.waitForFunction((src) => {
    const img = document.querySelector('[data-testid=tile-2] img');
    return img.getAttribute('src') !== src && img.naturalWidth > 0;
  }, firstPicture, { timeout: 60000 });
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid=tile-3] img');
    return img.getAttribute('src').startsWith('/api/live/3.jpg') && img.naturalWidth > 0;
  }, null, { timeout: 60000 });
  assert.match(await page.locator('[data-testid=note-3]').textContent(), /H\.265 cannot be played in this browser/);
  await page.screenshot({ path: path.join(args.out, 'live.png') });

  // Enlarge one camera, then back to the grid.
  await page.click('[data-testid=tile-1]');
  assert.ok(await page.locator('[data-testid=live-grid].enlarged').isVisible());
  assert.ok(await page.locator('[data-testid=tile-1]').isVisible());
  assert.ok(!(await page.locator('[data-testid=tile-2]').isVisible()));
  await page.screenshot({ path: path.join(args.out, 'live-enlarged.png') });
  await page.click('[data-testid=tile-1]');
  assert.ok(await page.locator('[data-testid=tile-2]').isVisible());

  // Events: the host's recorded motion with its thumbnail, a filter by kind, and a click that
  // opens Playback at the event less the pre-event time (PreEn 1, PreValue 5).
  write('system.xml', fs.readFileSync(path.join(xml, 'system.xml'), 'utf8')
    .replace('<PreEn>0</PreEn><PreValue>0</PreValue>', '<PreEn>1</PreEn><PreValue>5</PreValue>'));
  await page.click('nav a[href="#events"]');
  const motion = page.locator('[data-testid=event][data-kind=motion]');
  await motion.first().waitFor();
  assert.equal(await page.locator('[data-testid=event]').count(), 2);
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-testid=event][data-kind=motion] img');
    return img && img.complete && img.naturalWidth === 160;
  }, null, { timeout: 30000 });
  await page.screenshot({ path: path.join(args.out, 'events.png'), fullPage: true });
  await page.selectOption('[data-testid=events-kind]', '8');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=event]').length === 1
    && document.querySelector('[data-testid=event]').dataset.kind === 'motion_end');
  await page.selectOption('[data-testid=events-kind]', '1');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=event]').length === 1
    && document.querySelector('[data-testid=event]').dataset.kind === 'motion');
  const listed = await page.evaluate(async () =>
    (await (await fetch('/api/events?ch=1&types=1', { credentials: 'same-origin' })).json()).events[0].t);
  await motion.first().click();
  await page.waitForURL(/#playback\?/);
  assert.equal(new URL(page.url()).hash, '#playback?ch=1&t=' + new Date(listed - 5000).toISOString());
  // The page changes with the address; its menu follows once the page is shown.
  await page.waitForFunction(() => document.querySelector('nav a.active')?.textContent === 'Playback',
    null, { timeout: 10000 });

  await page.setViewportSize({ width: 375, height: 800 });
  await page.waitForTimeout(500);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 375), 'the page is wider than 375 px');
  await page.screenshot({ path: path.join(args.out, 'live-375.png'), fullPage: true });

  // Playback: channel 1 was recorded yesterday in two spans with a gap between them.
  const consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  const recorded = JSON.parse(fs.readFileSync(path.join(driveC, 'recordings.json'), 'utf8'));
  const [[s1, e1], [s2, e2]] = recorded.spans;
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.click('nav a[href="#playback"]');
  await page.waitForSelector('section.playback h2:text("Playback")');
  const day = new Date(s1);
  const dayText = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  await page.fill('[data-testid=day]', dayText);
  await page.locator('[data-testid=timeline-1] [data-testid=span-1]').first().waitFor();
  await page.selectOption('[data-testid=zoom]', String(15 * 60000));
  const pieces = async (kind) => page.locator(`[data-testid=timeline-1] [data-testid=${kind}-1]`).evaluateAll((els) =>
    els.map((el) => ({ from: Number(el.dataset.from), to: Number(el.dataset.to), width: el.getBoundingClientRect().width })));
  const spans = await pieces('span');
  const near = (a, b, ms) => Math.abs(a - b) <= ms;
  assert.equal(spans.length, 2, JSON.stringify(spans));
  assert.ok(near(spans[0].from, s1, 1000) && near(spans[0].to, e1, 1000) && near(spans[1].from, s2, 1000)
    && near(spans[1].to, e2, 1000), JSON.stringify(spans));
  assert.ok(spans.every((x) => x.width > 50), 'a recorded span is not drawn: ' + JSON.stringify(spans));
  const gaps = await pieces('gap');
  assert.ok(gaps.some((g) => near(g.from, e1, 1000) && near(g.to, s2, 1000) && g.width > 50), JSON.stringify(gaps));
  await page.screenshot({ path: path.join(args.out, 'playback-timeline.png') });

  // The page x of an instant on channel 1's timeline.
  const xOf = async (ms) => page.locator('[data-testid=timeline-1]').evaluate((bar, t) => {
    const r = bar.getBoundingClientRect();
    return r.left + (t - Number(bar.dataset.from)) / (Number(bar.dataset.to) - Number(bar.dataset.from)) * r.width;
  }, ms);
  const barBox = await page.locator('[data-testid=timeline-1]').boundingBox();
  const barY = barBox.y + barBox.height / 2;
  const hashT = () => page.evaluate(() => Number(new URLSearchParams(location.hash.split('?')[1]).get('t')));
  // The first wall time the page shows after watchWall(), kept in the page (also across a reload).
  const observeWall = () => {
    window.firstWall = null;
    new MutationObserver((changes) => {
      for (const c of changes)
        if (c.target.dataset.testid === 'wall' && c.target.dataset.ms && window.firstWall === null)
          window.firstWall = Number(c.target.dataset.ms);
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-ms'] });
  };
  await page.evaluate(observeWall);
  await page.addInitScript(observeWall);
  const watchWall = () => page.evaluate(() => { window.firstWall = null; });
  const videoTime = () => page.evaluate(() => document.querySelector('[data-testid=video]').currentTime);
  const wallMs = () => page.evaluate(() => Number(document.querySelector('[data-testid=wall]').dataset.ms));
  const playsOn = async () => {
    const t0 = await videoTime();
    await page.waitForFunction((t) => {
      const v = document.querySelector('[data-testid=video]');
      return !v.error && v.currentTime > t + 1;
    }, t0, { timeout: 60000 }).catch(async (e) => {
      const v = await page.evaluate(() => {
        const el = document.querySelector('[data-testid=video]');
        const b = [];
        for (let i = 0; i < el.buffered.length; i++) b.push([el.buffered.start(i), el.buffered.end(i)]);
        return { t: el.currentTime, paused: el.paused, ready: el.readyState, error: el.error && el.error.message, buffered: b,
          src: el.src, message: document.querySelector('[data-testid=message]').textContent };
      });
      throw new Error('the video does not play: ' + JSON.stringify(v) + ' ' + e.message);
    });
  };

  // A click plays from that instant.
  await watchWall();
  await page.mouse.click(await xOf(s1 + 60000), barY);
  const clicked = await hashT();
  assert.ok(near(clicked, s1 + 60000, 5000), `clicked ${clicked}, meant ${s1 + 60000}`);
  await page.waitForFunction(() => window.firstWall !== null, null, { timeout: 30000 });
  const firstWall = await page.evaluate(() => window.firstWall);
  assert.ok(near(firstWall, clicked, 1000), `the first wall time ${firstWall} is not the clicked ${clicked}`);
  await playsOn();
  assert.ok((await wallMs()) > clicked, 'the wall time does not advance');
  await page.screenshot({ path: path.join(args.out, 'playback-playing.png') });

  // 4x: the wall time runs four times the video's time.
  await page.selectOption('[data-testid=speed]', '4');
  await page.waitForFunction(() => document.querySelector('[data-testid=video]').currentTime > 0.5, null, { timeout: 30000 });
  await playsOn();
  const [v4, w4] = [await videoTime(), await wallMs()];
  await playsOn();
  const [v4b, w4b] = [await videoTime(), await wallMs()];
  const ratio = (w4b - w4) / ((v4b - v4) * 1000);
  assert.ok(ratio > 3 && ratio < 5, `at 4x the wall time ran ${ratio} times the video's`);
  await page.selectOption('[data-testid=speed]', '1');

  // The instant stays in the address: a reload lands on it.
  assert.ok((await hashT()) > clicked, 'the address does not follow the playback');
  await page.click('[data-testid=play]');  // pause: the address keeps the instant
  const kept = await hashT();
  await page.reload();
  await page.waitForSelector('section.playback h2:text("Playback")');
  await page.waitForFunction(() => window.firstWall !== null, null, { timeout: 30000 });
  const reloaded = await page.evaluate(() => window.firstWall);
  assert.ok(near(reloaded, kept, 1000), `after the reload the page shows ${reloaded}, not ${kept}`);
  await playsOn();
  assert.equal(await page.inputValue('[data-testid=day]'), dayText);

  // A clip of a range: one MP4 of that duration that decodes.
  await page.click('[data-testid=play]');  // pause
  await page.selectOption('[data-testid=zoom]', String(15 * 60000));
  const [from, to] = [s1 + 30000, s1 + 150000];
  await page.mouse.move(await xOf(from), barY);
  await page.mouse.down();
  await page.mouse.move(await xOf((from + to) / 2), barY, { steps: 4 });
  await page.mouse.move(await xOf(to), barY, { steps: 4 });
  await page.mouse.up();
  assert.match(await page.locator('[data-testid=range]').textContent(), /^Clip /);
  const downloaded = page.waitForEvent('download', { timeout: 60000 });
  await page.click('[data-testid=download]');
  const download = await downloaded;
  assert.match(download.suggestedFilename(), /^zeb-ch01-\d{8}T\d{6}Z\.mp4$/);
  const clip = path.join(tmp, 'clip.mp4');
  await download.saveAs(clip);
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', clip],
    { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  const duration = Number(probe.stdout.trim());
  const picked = await page.locator('[data-testid=range]').getAttribute('data-ms');
  const [pf, pt] = picked.split('-').map(Number);
  assert.ok(near(pf, from, 5000) && near(pt, to, 5000), `the range picked is ${picked}`);
  assert.ok(duration >= (pt - pf) / 1000 - 0.2 && duration <= (pt - pf) / 1000 + 1.1,
    `the clip lasts ${duration} s for a range of ${(pt - pf) / 1000} s`);
  const decode = spawnSync('ffmpeg', ['-v', 'error', '-i', clip, '-f', 'null', '-'], { encoding: 'utf8' });
  assert.equal(decode.status, 0, decode.stderr);
  assert.equal(decode.stderr, '', decode.stderr);
  await page.screenshot({ path: path.join(args.out, 'playback-clip.png') });

  // A phone's width: nothing wider than the screen.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(500);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  await page.screenshot({ path: path.join(args.out, 'playback-390.png'), fullPage: true });
  assert.ok(wide <= 390, `the Playback page is ${wide} px wide at 390 px`);
  assert.deepEqual(consoleErrors, []);

  await informingChecks(page, base);
  await viewerChecks(browser, page, base, commandLog);
  await fleetChecks(page);
  assert.deepEqual(errors, []);
  console.log('web client: 1 passed, 0 failed');
} catch (e) {
  failed = true;
  console.error(e);
  console.log('web client: 0 passed, 1 failed');
} finally {
  if (browser) await browser.close();
  host.kill('SIGTERM');
  await new Promise((r) => host.once('exit', r));
  fs.rmSync(tmp, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

// The pages that tell what is going on: the icon, the drive's days kept, the log filtered
// by text, a refused password change said on its page, Status on a 390 px phone.
async function informingChecks(page, base) {
  await page.setViewportSize({ width: 1280, height: 900 });
  assert.equal((await page.request.get(base + '/favicon.ico')).status(), 200);

  await page.click('nav a[href="#storage"]');
  await page.locator('[data-testid=days-C]').filter({ hasText: /days/ }).waitFor();
  assert.match(await page.locator('[data-testid=days-C]').textContent(), /^2\.0 days$/);
  await page.screenshot({ path: path.join(args.out, 'storage-days.png'), fullPage: true });

  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  const day = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const stamp = `<${two(now.getMonth() + 1)}-${two(now.getDate())} 00:00:0`;
  fs.mkdirSync(path.join(nvr, 'Log'), { recursive: true });
  fs.writeFileSync(path.join(nvr, 'Log', day + '.txt'), `${stamp}1> Start ZEB NVR \n${stamp}2> CH[01] stream lost \n`
    + `${stamp}3> CH[01] bChkReconnect is TRUE***** \n${stamp}4> [01] rtsp://10.0.0.9/live:80 disconnected. \n`);
  await page.click('nav a[href="#log"]');
  await page.locator('[data-testid=log] .log-line').first().waitFor();
  assert.equal(await page.locator('[data-testid=log] .log-line').count(), 3);
  assert.ok((await page.locator('[data-testid=log]').textContent()).includes('rtsp://10.0.0.9/live disconnected.'));
  await page.fill('[data-testid=log-text]', 'LOST');
  await page.click('[data-testid=log-filter] button[type=submit]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=log] .log-line').length === 1);
  assert.match(await page.locator('[data-testid=log] .log-line').textContent(), /CH\[01\] stream lost$/);

  await page.click('nav a[href="#system"]');
  const password = page.locator('form').filter({ has: page.locator('[name=old]') });
  await password.locator('[name=old]').fill('not the password');
  await password.locator('[name=password]').fill('another horse');
  await password.locator('button[type=submit]').click();
  await page.locator('[data-testid=message]').filter({ hasText: 'The current password is wrong.' }).waitFor();
  assert.match(page.url(), /#system$/);

  await page.setViewportSize({ width: 390, height: 800 });
  await page.click('nav a[href="#status"]');
  await page.locator('[data-testid=reason-2]').waitFor();
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'Status is wider than 390 px');
  await page.screenshot({ path: path.join(args.out, 'status-390.png'), fullPage: true });
}

// The administrator adds a viewer on the Users page; the viewer, logged in in a browser of
// its own, sees Live and Playback but not Cameras or System, and a direct change is refused.
async function viewerChecks(browser, page, base, commandLog) {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.click('nav a[href="#users"]');
  const add = page.locator('[data-testid=add-user]');
  await add.locator('[name=name]').fill('anna');
  await add.locator('[name=role]').selectOption('viewer');
  await add.locator('[name=password]').fill('viewer password');
  await add.locator('[name=repeat]').fill('viewer pasword');
  await add.locator('button[type=submit]').click();
  await page.locator('[data-testid=message]').filter({ hasText: 'The two passwords differ.' }).waitFor();
  await add.locator('[name=repeat]').fill('viewer password');
  await add.locator('button[type=submit]').click();
  await page.locator('[data-testid=message]').filter({ hasText: 'Account anna added.' }).waitFor();
  assert.equal(await page.locator('[data-testid=role-anna]').inputValue(), 'viewer');
  // The last administrator stays one.
  await page.locator('[data-testid=role-admin]').selectOption('viewer');
  await page.locator('[data-testid=message]').filter({ hasText: 'The last administrator account cannot' }).waitFor();
  assert.equal(await page.locator('[data-testid=role-admin]').inputValue(), 'admin');
  await page.screenshot({ path: path.join(args.out, 'users.png'), fullPage: true });

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const viewer = await context.newPage();
  const errors = [];
  viewer.on('pageerror', (e) => errors.push(String(e)));
  await viewer.goto(base + '/client/index.html#cameras');
  await viewer.waitForURL(/login\.html/);
  await viewer.fill('#user', 'anna');
  await viewer.fill('#password', 'viewer password');
  await viewer.click('#submit');
  await viewer.waitForURL(/index\.html/);
  // A page it may not use opens Live instead.
  await viewer.waitForSelector('section.live h2:text("Live")');
  assert.equal(await viewer.locator('nav a.active').textContent(), 'Live');
  for (const name of ['live', 'playback', 'events', 'status', 'account'])
    assert.ok(await viewer.locator(`nav a[href="#${name}"]`).isVisible(), `${name} is not shown to a viewer`);
  for (const name of ['cameras', 'system', 'schedule', 'storage', 'users', 'backup', 'log'])
    assert.equal(await viewer.locator(`nav a[href="#${name}"]`).count(), 0, `${name} is shown to a viewer`);
  await viewer.click('nav a[href="#playback"]');
  await viewer.waitForSelector('section h2:text("Playback")');
  await viewer.screenshot({ path: path.join(args.out, 'viewer-playback.png'), fullPage: true });

  const refused = await viewer.evaluate(async () => {
    const { csrf } = await (await fetch('/api/session')).json();
    const res = await fetch('/api/device', { method: 'POST', headers: { 'X-CSRF-Token': csrf },
      body: new URLSearchParams({ Mode: '3', ChNo: '2' }) });
    return { status: res.status, error: (await res.json()).error };
  });
  assert.equal(refused.status, 403);
  assert.match(refused.error, /viewer account/);
  // What its pages read answers it; the settings do not.
  const day = new Date().toLocaleDateString('sv');
  const statuses = await viewer.evaluate(async (paths) => {
    const out = [];
    for (const p of paths) out.push((await fetch(p)).status);
    return out;
  }, ['/api/events?ch=1', '/api/recordings/day?ch=1&date=' + day, '/api/live/channels', '/xml/device.xml', '/api/backup',
    '/xml/schedule.xml', '/api/users']);
  assert.deepEqual(statuses, [200, 200, 200, 200, 403, 403, 403]);
  assert.ok(!fs.readFileSync(commandLog, 'utf8').includes('act=Device&Mode=3'), 'the refused change reached the recorder');
  assert.deepEqual(errors, []);
  await context.close();
}

// The Fleet page: archiving off says so; two recorders (the answer given by the browser's
// route, one of them hostile) are shown with their cameras, links only to http(s) addresses
// and to this recorder's Playback page by their ids, and nothing of theirs becomes markup. A
// recorder's Playback link opens this recorder's Playback page for it: its channels from the
// registration, every request naming it.
async function fleetChecks(page) {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.click('nav a[href="#fleet"]');
  await page.locator('[data-testid=message]').filter({ hasText: 'Archiving is off' }).waitFor();
  const now = Math.floor(Date.now() / 1000);
  const northId = '0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9';
  const answer = { ok: true, enabled: true, self: 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', now, refused: 1, recorders: [
    { id: '11111111-2222-4333-8444-555555555555', name: '<img src=x onerror="window.pwned=1">', url: 'javascript:alert(1)',
      relay: 'javascript:x', lastSeenUtc: now - 600, stale: true, self: false,
      channels: [{ number: 1, camera: '<b>Dock</b>', connected: false, recording: false }] },
    { id: northId, name: 'North yard', url: 'http://nvr1.lan:8080/', relay: 'rtsp://nvr1.lan:8554',
      lastSeenUtc: now - 5, stale: false, self: false,
      channels: [{ number: 2, camera: 'Gate', connected: true, recording: true }] }] };
  await page.route('**/api/fleet', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) }));
  await page.click('nav a[href="#live"]');
  await page.click('nav a[href="#fleet"]');
  await page.locator('[data-testid=fleet-recorder]').nth(1).waitFor();
  const [hostile, north] = [page.locator('[data-testid=fleet-recorder]').nth(0), page.locator('[data-testid=fleet-recorder]').nth(1)];
  assert.match(await hostile.locator('h3').textContent(), /^<img src=x onerror="window.pwned=1">/);
  assert.equal(await hostile.locator('img, b').count(), 0);
  assert.equal(await hostile.locator('a:not([data-testid=fleet-playback])').count(), 0, 'a link to a javascript: address');
  assert.equal(await hostile.locator('[data-testid=fleet-playback]').getAttribute('href'),
    '#playback?recorder=11111111-2222-4333-8444-555555555555&ch=1');
  assert.equal(await hostile.locator('[data-testid=fleet-stale]').count(), 1);
  assert.equal(await hostile.locator('[data-testid=fleet-relay]').count(), 0);
  assert.ok((await hostile.textContent()).includes('<b>Dock</b>'));
  assert.equal(await north.locator('[data-testid=fleet-stale]').count(), 0);
  assert.equal(await north.locator('[data-testid=fleet-link]').getAttribute('href'), 'http://nvr1.lan:8080/client/index.html');
  assert.equal(await north.locator('[data-testid=fleet-playback]').getAttribute('href'), '#playback?recorder=' + northId + '&ch=2');
  assert.equal(await north.locator('[data-testid=fleet-playback]').getAttribute('target'), null);
  assert.equal(await north.locator('[data-testid=fleet-live]').getAttribute('href'), 'http://nvr1.lan:8080/client/index.html#live');
  assert.equal(await north.locator('[data-testid=fleet-relay]').textContent(), 'rtsp://nvr1.lan:8554/ch2');
  assert.match(await north.textContent(), /Gateconnected, recording/);
  await page.locator('[data-testid=message]').filter({ hasText: '1 object(s)' }).waitFor();
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await page.screenshot({ path: path.join(args.out, 'fleet.png'), fullPage: true });

  // North yard's Playback: this recorder's page, its channel 2 from the registration, the day
  // and the playback asked for with its id (both answered by the browser's routes).
  const asked = [];
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const from = midnight.getTime();
  const span = [from + 3600000, from + 4200000];
  await page.route('**/api/recordings/day?*', (route) => {
    asked.push(route.request().url());
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, ch: 2, recorder: northId,
      date: '', from, to: from + 86400000, now: Date.now(), codec: 'h264', drives: 0, spans: [span], gaps: [],
      recycled: [], archived: [span], events: [] }) });
  });
  await page.route('**/api/recordings/play?*', (route) => {
    asked.push(route.request().url());
    route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Routed playback.' }) });
  });
  await north.locator('[data-testid=fleet-playback]').click();
  await page.locator('[data-testid=timeline-2] [data-testid=span-2]').waitFor();
  assert.equal(await page.locator('[data-testid=playback-title]').textContent(), 'Playback: North yard');
  assert.equal(await page.locator('.tl-row').count(), 1);
  assert.match(await page.locator('.tl-row').textContent(), /^2 Gate/);
  const dayUrl = new URL(asked[0]);
  assert.equal(dayUrl.searchParams.get('recorder'), northId);
  assert.equal(dayUrl.searchParams.get('ch'), '2');
  const bar = await page.locator('[data-testid=timeline-2]').boundingBox();
  await page.mouse.click(bar.x + bar.width * (span[0] + 300000 - from) / 86400000, bar.y + bar.height / 2);
  await page.locator('[data-testid=message]').filter({ hasText: 'Routed playback.' }).waitFor();
  const playUrl = new URL(asked[asked.length - 1]);
  assert.equal(playUrl.pathname, '/api/recordings/play');
  assert.equal(playUrl.searchParams.get('recorder'), northId);
  assert.equal(playUrl.searchParams.get('ch'), '2');
  assert.match(new URL(page.url()).hash, new RegExp('^#playback\\?recorder=' + northId + '&ch=2&t=\\d+$'));
  await page.screenshot({ path: path.join(args.out, 'fleet-playback.png'), fullPage: true });
  await page.unroute('**/api/recordings/play?*');
  await page.unroute('**/api/recordings/day?*');
  await page.unroute('**/api/fleet');
}
