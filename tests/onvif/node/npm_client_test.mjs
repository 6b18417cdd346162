// The ONVIF device simulator against the npm onvif client: discovery by multicast,
// connect with WS-Security, profiles and stream address, and a motion event through
// a PullPoint subscription. Runs inside a network namespace of its own (netns_lo.sh).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import onvif from 'onvif';

const sim = process.argv[2];
const uuid = '5f0e1c2a-0000-4000-8000-0123456789ab';
const child = spawn('/usr/bin/python3', [sim, '--discovery', 'multicast', '--media2', '--uuid', uuid,
  '--rtsp', 'rtsp://127.0.0.1:8554/{profile}', '--user', 'admin', '--password', 'secret'],
{ stdio: ['ignore', 'pipe', 'inherit'] });
const fail = (e) => { console.error('FAIL', e); child.kill(); process.exit(1); };
const timer = setTimeout(() => fail('timed out'), 60000);

const port = await new Promise((resolve) => {
  createInterface({ input: child.stdout }).on('line', (l) => { const m = /^ONVIF (\d+)/.exec(l); if (m) resolve(+m[1]); });
});
const simGet = async (path) => (await fetch(`http://127.0.0.1:${port}${path}`)).text();
const call = (fn, ...a) => new Promise((res, rej) => fn(...a, (err, v) => (err ? rej(err) : res(v))));

try {
  // Discovery: the multicast Probe reaches the simulator, its ProbeMatch comes back.
  const found = await new Promise((resolve, reject) => onvif.Discovery.probe({ device: 'lo', timeout: 3000, resolve: false },
    (err, list) => (err ? reject(err) : resolve(list))));
  const match = found.find((m) => JSON.stringify(m).includes(uuid));
  assert.ok(match, 'the simulator answered the probe: ' + JSON.stringify(found));
  assert.match(JSON.stringify(match), new RegExp(`http://127.0.0.1:${port}/onvif/device_service`));
  console.log('discovered', uuid);

  // Connect: time, services, profiles (Media2 offered), WS-Security on every call.
  const cam = await new Promise((resolve, reject) => {
    const c = new onvif.Cam({ hostname: '127.0.0.1', port, username: 'admin', password: 'secret', timeout: 10000 },
      (err) => (err ? reject(err) : resolve(c)));
  });
  const tokens = cam.profiles.map((p) => p.$.token);
  assert.ok(tokens.includes('main'), 'profiles: ' + tokens.join(','));
  const stream = await call(cam.getStreamUri.bind(cam), { protocol: 'RTSP', profileToken: 'main' });
  assert.equal(stream.uri, 'rtsp://127.0.0.1:8554/main');
  const info = await call(cam.getDeviceInformation.bind(cam));
  assert.equal(info.manufacturer, 'SimCam');
  console.log('profiles', tokens.join(','), 'stream', stream.uri);

  // A wrong password is refused.
  const bad = new onvif.Cam({ hostname: '127.0.0.1', port, username: 'admin', password: 'wrong', autoconnect: false });
  await call(bad.getSystemDateAndTime.bind(bad));
  await assert.rejects(call(bad.getDeviceInformation.bind(bad)), /not authorized/i);

  // Events: the client's PullPoint subscription receives the simulator's motion.
  const event = new Promise((resolve) => cam.on('event', (msg) => {
    if (JSON.stringify(msg.topic).includes('CellMotionDetector')) resolve(msg);
  }));
  for (let i = 0; i < 100 && !/subscriptions [1-9]/.test(await simGet('/sim/stats')); ++i)
    await new Promise((r) => setTimeout(r, 100));
  assert.match(await simGet('/sim/motion?state=1'), /sent [1-9]/);
  const msg = await event;
  const item = msg.message.message.data.simpleItem;
  assert.equal(item.$.Name, 'IsMotion');
  assert.equal(item.$.Value, true);
  console.log('motion event received', JSON.stringify(msg.message.message.$));
  cam.removeAllListeners('event');
  clearTimeout(timer);
  child.kill();
  process.exit(0);
} catch (e) {
  fail(e);
}
