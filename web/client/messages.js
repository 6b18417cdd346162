// What an answer means in plain words: the recorder's codes per request (as it returns
// them for each command) and the web server's HTTP refusals. One table for every page.
const RECORDER = {
  '/api/device': {
    0: 'Nothing was changed: the recorder did not take the camera command, or its recording store would not close the channel.',
    '-103': 'The recorder did not understand the camera command; nothing was changed.',
    '-104': 'The recorder could not read its camera list (device.xml); nothing was changed.',
    '-105': 'The camera did not answer within 2 seconds: check its address, its web port and that it is on the network. '
      + 'A new camera was not added; a change was saved all the same.',
    '-106': 'The recorder could not save its camera list (device.xml).',
    '-107': 'The camera was saved, but the recorder could not tidy device.xml.',
    '-108': 'The channel number must be 1 to 32.',
  },
  '/api/storage': {
    0: 'The recorder refused the drive settings.',
    '-203': 'The recorder could not save the drive settings (storage.xml).',
    '-205': 'The drive settings were saved, but the recorder could not tidy storage.xml.',
  },
  '/api/schedule': {
    '-402': 'The recorder did not understand the schedule; nothing was changed.',
    '-403': 'The recorder could not read its schedule or system settings; nothing was changed.',
    '-404': 'The recorder could not save the schedule.',
    '-408': 'The schedule was saved, but the recorder could not tidy schedule.xml.',
  },
  '/api/system': {
    '-502': 'The recorder did not understand the settings; nothing was changed.',
    '-504': 'The recorder could not save the system settings.',
    '-506': 'The settings were saved, but the recorder could not tidy system.xml.',
  },
  '/api/search': { '-1005': 'This recorder has no camera finder, so no search was started.' },
  '/api/restore': {
    0: 'The recorder did not take the restore.',
    '-603': 'The backup was refused and nothing was changed: one of its files would not load (the recorder\'s log says which).',
  },
  '/api/status': { '-701': 'The recorder could not write its status.' },
};

const HTTP = {
  400: 'The request was refused.',
  401: 'Your session has ended; log in again.',
  403: 'The request was refused: reload the page and try again.',
  404: 'Not found.',
  409: 'The settings changed meanwhile: reload the page.',
  429: 'Too many wrong passwords: wait a little and try again.',
  502: 'The recorder is not running or did not answer: start it and try again.',
  503: 'Not available now: try again in a moment.',
};

// The words for an answer of the request to path: {ok, code, meaning} from the recorder
// or {ok: false, status, error} from the web server.
export function explain(path, answer) {
  if (answer.error !== undefined) return answer.error || statusWords(answer.status);
  if (answer.ok) return 'Recorder answer ' + answer.code + ': ' + answer.meaning;
  const words = (RECORDER[path] || {})[String(answer.code)] || answer.meaning
    || 'The recorder refused the change.';
  return words + ' (recorder answer ' + answer.code + ')';
}

// The words for an HTTP status alone.
export function statusWords(status) { return HTTP[status] || 'Refused (' + status + ').'; }
