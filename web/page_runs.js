// Runs of the program: one fresh instance of the compiled program per run,
// the back-end's side of it (Module.page), the events it has not taken
// yet, and starts that overlap ending the run before them; and the record
// of them a test or a person's script may read (window.kolvix).
import {
  END_WAIT_MS,
  EVENT_QUEUE_MAX,
  PICTURE_DIRECTORY,
  TITLE,
  hint,
  optionsField,
  output,
  screen,
} from './page_shared.js';
import { complain, say, setStatus } from './page_output.js';
import { present } from './page_screen.js';
import { setSpeaker, showSoundState, speaker, wakeAudio } from './page_speaker.js';
import { describe, runArguments } from './page_status.js';
import { compiled } from './page.js';

// What a test or a person's script may read.
export const status_ = {
  state: 'loading',   // loading, idle, running, ended
  runs: 0,            // runs started
  live: 0,            // instances of the program not yet ended or dropped
  waits: 0,           // times the current run has waited for a key with none typed
  waiting: false,
  keys: 0,            // key presses given to the PC in this run (typed, on-screen, swipes)
  text: true,         // the screen shows a text mode (the chooser), else graphics
  picture: '',        // the name of the picture last opened
  exitCode: null,
  tones: 0,           // times the speaker started sounding in this run
  sound: 'off',       // the page's audio: off (no gesture yet), suspended, running
  // performance.now() of this run: pictures given, program started, first wait for a key.
  givenAt: 0,
  startedAt: 0,
  firstWaitAt: 0,
  firstFrameAt: 0,    // the program's first frame: the machine is up
  firstToneAt: 0,     // the end-of-picture tone: the picture is complete
  frames: 0,          // frames presented in this run
  screen: screen,
  // Events given to the current run that it has not taken yet.
  get queued() { return current ? current.events.length : 0; },
};
window.kolvix = status_;

export let current = null;   // the run in progress, or the last one
// What the last run was given, for Run again: {pictures: [{path, bytes}], named}.
let given = { pictures: [], named: null };
let startSerial = 0;  // starts asked for; only the latest one runs

// The back-end's side of one run (Module.page in the program).
function pageFor(run) {
  return {
    present(rgba, width, height) {
      if (run.dead) return;
      if (status_.frames++ === 0) status_.firstFrameAt = performance.now();
      present(rgba, width, height);
    },
    showing(text, name) {
      if (run.dead) return;
      status_.text = text;
      status_.picture = name;
      describe(run);
    },
    speaker(on, frequency) { if (!run.dead) setSpeaker(on, frequency); },
    waiting(flag) {
      if (run.dead) return;
      status_.waiting = flag;
      if (flag && status_.waits++ === 0) status_.firstWaitAt = performance.now();
      describe(run);
    },
    ended() { if (!run.dead) setSpeaker(false, 0); },
    takeBreak() {
      const asked = run.breakAsked && !run.dead;
      run.breakAsked = false;
      return asked;
    },
    nextEvent() { return run.dead ? null : run.events.shift() || null; },
    waitEvent(timeoutMs) {
      return new Promise((resolve) => {
        if (run.events.length > 0 || run.breakAsked) { resolve(); return; }
        const timer = setTimeout(() => { run.wake = null; if (!run.dead) resolve(); }, timeoutMs);
        run.wake = () => { clearTimeout(timer); run.wake = null; resolve(); };
      });
    },
    sleep(milliseconds) {
      return new Promise((resolve) => setTimeout(() => { if (!run.dead) resolve(); }, milliseconds));
    },
    // A task of its own, not a timer: timers are slowed down, a message is not.
    yieldToBrowser() {
      return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => { channel.port1.close(); if (!run.dead) resolve(); };
        channel.port2.postMessage(0);
      });
    },
  };
}

export function runGoing() { return current && !current.ended && !current.dead ? current : null; }

export function queueEvent(event) {
  const run = runGoing();
  if (!run) return false;
  if (event.type === 'break') {
    // Before every key still queued: the break is for now.
    run.breakAsked = true;
  } else {
    if (run.events.length >= EVENT_QUEUE_MAX) return true;
    run.events.push(event);
    if (event.type === 'key') status_.keys++;
  }
  if (run.wake) run.wake();
  return true;
}

export function pcKey(key) { return { type: 'key', key, code: key, modifiers: 0 }; }

export function words(text) { return text.split(/\s+/).filter((w) => w.length > 0); }

function ensureDirectory(fs, path) {
  let at = '';
  for (const part of path.split('/').filter((p) => p)) {
    at += '/' + part;
    try { fs.mkdir(at); } catch (e) { /* there already */ }
  }
}

const liveRuns = new Set();
function forget(run) {
  liveRuns.delete(run);
  status_.live = liveRuns.size;
}

function runEnded(run, code) {
  if (run.ended) return;
  run.ended = true;
  forget(run);
  if (run.endWaiter) run.endWaiter();
  if (run.dead) return;
  status_.state = 'ended';
  status_.waiting = false;
  status_.exitCode = code;
  document.title = TITLE;
  setStatus(code === 0 ? 'The program ended (exit code 0). Drop pictures, pick them, or Run again.'
    : 'The program ended with exit code ' + code + ': its message is in the output.');
  showSoundState();
}

// A run still going is asked to end its own way (the break) and, if it
// does not, left behind: it is suspended and never resumed. Any number of
// starts may wait for the same end.
function endCurrentRun() {
  const run = runGoing();
  if (!run) return Promise.resolve();
  if (!run.ending) {
    run.ending = new Promise((resolve) => {
      const timer = setTimeout(resolve, END_WAIT_MS);
      run.endWaiter = () => { clearTimeout(timer); resolve(); };
      queueEvent({ type: 'break' });
    }).then(() => {
      run.dead = true;
      forget(run);
    });
  }
  return run.ending;
}

// A name the program takes as a picture's: one that begins like an option
// is given as a path.
function pictureArgument(name) { return name.startsWith('-') ? './' + name : name; }

// Starts the program on what load() gives ({pictures, named, notes}: the
// current directory's files, the one picture to show or null for the
// chooser, the page's lines about what it left out); without load, on
// what the last run was given. Starts may overlap (drops,
// Samples, Run again in quick turn): the one asked for last runs, the
// others end where they are, and never two programs at once.
export function startRun(load, options = {}) {
  const serial = ++startSerial;
  const args = words(optionsField.value);
  status_.givenAt = performance.now();
  return runLatest(serial, load, args, options).catch((error) => {
    if (serial === startSerial) complain('kolvix: ' + (error && error.message ? error.message : error));
  });
}

async function runLatest(serial, load, args, options) {
  const latest = () => serial === startSerial;
  const content = load ? await load() : { pictures: given.pictures, named: given.named, notes: [] };
  if (!latest()) return;
  if (content.pictures.length === 0 && load) {
    // Nothing the program could open: the page's own lines say why.
    output.textContent = '';
    if (content.notes.length === 0) content.notes.push('kolvix: no pictures were given');
    for (const note of content.notes) complain(note);
    return;
  }
  await endCurrentRun();
  if (!latest()) return;
  const module = await compiled;
  if (!latest()) return;

  given = { pictures: content.pictures, named: content.named };
  if (content.named !== null) args.push(pictureArgument(content.named));
  const run = { events: [], breakAsked: false, wake: null, dead: false, ended: false, endWaiter: null,
    ending: null, module: null, args };
  current = run;
  liveRuns.add(run);
  status_.live = liveRuns.size;
  output.textContent = '';
  for (const note of content.notes) say(note, 'err');
  status_.runs++;
  status_.waits = 0;
  status_.keys = 0;
  status_.tones = 0;
  status_.frames = 0;
  status_.exitCode = null;
  status_.waiting = false;
  status_.text = true;
  status_.picture = '';
  status_.state = 'running';
  hint.hidden = true;
  document.title = TITLE;
  setStatus('Running: ' + runArguments(run));
  if (!options.fromAddress) wakeAudio();
  showSoundState();
  const files = content.pictures;
  const moduleObject = {
    arguments: args,
    page: pageFor(run),
    print: (text) => { if (!run.dead) say(text, 'out'); },
    printErr: (text) => { if (!run.dead) say(text, 'err'); },
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
      return {};
    },
    preRun: [() => {
      status_.startedAt = performance.now();
      const fs = moduleObject.FS;
      ensureDirectory(fs, PICTURE_DIRECTORY);
      for (const file of files) {
        const slash = file.path.lastIndexOf('/');
        if (slash > 0) ensureDirectory(fs, PICTURE_DIRECTORY + '/' + file.path.slice(0, slash));
        fs.writeFile(PICTURE_DIRECTORY + '/' + file.path, file.bytes);
      }
      fs.chdir(PICTURE_DIRECTORY);
    }],
    onExit: (code) => runEnded(run, code),
    onAbort: (what) => { if (!run.dead) say('kolvix: stopped: ' + what, 'err'); runEnded(run, -1); },
  };
  run.module = moduleObject;
  try {
    await createKolvix(moduleObject);
  } catch (error) {
    if (!run.ended && !run.dead) {
      say('kolvix: ' + error, 'err');
      runEnded(run, -1);
    }
  }
}
