// The page around the program: it runs kolvix.js (the program and the
// modelled PC, compiled) once per run on a fresh instance, gives it the
// pictures as its current directory, and is the back-end's display, keyboard
// and speaker. No program logic lives here.
'use strict';

(function () {
  const PC_MOD_SHIFT = 1;
  const PC_MOD_CTRL = 2;
  const PC_MOD_ALT = 4;
  const PICTURE_DIRECTORY = '/pictures';
  // A run asked to end (a new drop) that has not ended by then is dropped.
  const END_WAIT_MS = 1500;
  const TONE_VOLUME = 0.18;  // of full scale, as the window plays it
  const TONE_RAMP_S = 0.004; // soft start and stop: no clicks
  // Events the program has not taken yet; beyond, a key is lost as a full
  // keyboard buffer loses it.
  const EVENT_QUEUE_MAX = 64;
  // A tap: a touch or click that moves less than this and ends this soon.
  const TAP_SLOP_PX = 10;
  const TAP_MAX_MS = 600;
  const PAGE_ROWS = 50;            // PgUp and PgDn pan by 50 rows
  const FLICK_PX_PER_MS = 1.2;     // a swipe this fast at its end pans a page more
  const TITLE = 'KOLVIX';

  const stage = document.getElementById('stage');
  const view = document.getElementById('view');
  const hint = document.getElementById('hint');
  const screenHint = document.getElementById('screen-hint');
  const keybar = document.getElementById('keybar');
  const output = document.getElementById('output');
  const status = document.getElementById('status');
  const optionsField = document.getElementById('options');
  const soundButton = document.getElementById('sound');
  const fullscreenButton = document.getElementById('fullscreen');

  // The screen at the mode's own resolution, as the machine scans it out,
  // and the sharp scaler's whole-factor enlargement of it.
  const screen = document.createElement('canvas');
  screen.id = 'screen';
  screen.width = 640;
  screen.height = 350;
  const screenContext = screen.getContext('2d');
  const enlarged = document.createElement('canvas');
  const enlargedContext = enlarged.getContext('2d');
  const viewContext = view.getContext('2d');

  // What a test or a person's script may read.
  const status_ = {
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

  let compiled = null;  // Promise of the compiled WebAssembly module
  let current = null;   // the run in progress, or the last one
  // What the last run was given, for Run again: {pictures: [{path, bytes}], named}.
  let given = { pictures: [], named: null };
  let startSerial = 0;  // starts asked for; only the latest one runs
  let shots = 0;
  let touchSeen = false;

  // ---- Output ----------------------------------------------------------------

  function say(text, kind) {
    const line = document.createElement('span');
    if (kind) line.className = kind;
    line.textContent = text + '\n';
    output.appendChild(line);
    output.scrollTop = output.scrollHeight;
  }

  let statusText = '';
  function setStatus(text) {
    if (text === statusText) return;
    statusText = text;
    status.textContent = text;
  }

  // The page's own word on what it could not do: in the output, and on the
  // status line, which stays in sight.
  function complain(text) {
    say(text, 'err');
    setStatus(text);
  }

  // ---- The screen --------------------------------------------------------------

  // The largest 4:3 box of the stage, in device pixels; whole factors by
  // nearest pixel, then a smooth scale of what remains, so every row keeps
  // its thickness and edges stay crisp.
  function drawView() {
    const ratio = window.devicePixelRatio || 1;
    const bounds = stage.getBoundingClientRect();
    const innerWidth = Math.max(4, Math.floor(stage.clientWidth * ratio));
    const innerHeight = Math.max(3, Math.floor(stage.clientHeight * ratio));
    let height = Math.min(innerHeight, Math.floor(innerWidth * 3 / 4));
    let width = Math.min(innerWidth, Math.floor((height * 4 + 1) / 3));
    if (bounds.width === 0) return;
    if (view.width !== width || view.height !== height) {
      view.width = width;
      view.height = height;
      view.style.width = (width / ratio) + 'px';
      view.style.height = (height / ratio) + 'px';
    }
    const factorX = Math.max(1, Math.floor(width / screen.width));
    const factorY = Math.max(1, Math.floor(height / screen.height));
    const wholeWidth = screen.width * factorX;
    const wholeHeight = screen.height * factorY;
    if (wholeWidth === width && wholeHeight === height) {
      viewContext.imageSmoothingEnabled = false;
      viewContext.drawImage(screen, 0, 0, width, height);
      return;
    }
    if (enlarged.width !== wholeWidth || enlarged.height !== wholeHeight) {
      enlarged.width = wholeWidth;
      enlarged.height = wholeHeight;
    }
    enlargedContext.imageSmoothingEnabled = false;
    enlargedContext.drawImage(screen, 0, 0, wholeWidth, wholeHeight);
    viewContext.imageSmoothingEnabled = true;
    viewContext.imageSmoothingQuality = 'high';
    viewContext.drawImage(enlarged, 0, 0, width, height);
  }

  new ResizeObserver(drawView).observe(stage);
  let viewPending = false;

  let frame = null; // ImageData of the screen's size, reused
  function present(rgba, width, height) {
    if (screen.width !== width || screen.height !== height) {
      screen.width = width;
      screen.height = height;
    }
    if (!frame || frame.width !== width || frame.height !== height) frame = new ImageData(width, height);
    frame.data.set(rgba);
    screenContext.putImageData(frame, 0, 0);
    // Scaled to the view in the browser's next frame, once however many
    // frames came meanwhile: the program does not wait for it.
    if (!viewPending) {
      viewPending = true;
      requestAnimationFrame(() => { viewPending = false; drawView(); });
    }
  }

  // ---- The speaker ---------------------------------------------------------------

  const speaker = { context: null, oscillator: null, gain: null };

  function showSoundState() {
    status_.sound = speaker.context ? speaker.context.state : 'off';
    // Offered while a program runs that may sound unheard.
    const running = current && !current.ended && !current.dead;
    soundButton.hidden = status_.sound === 'running' || !running;
  }

  // Browsers allow sound only after the person has done something on the
  // page: every click, tap or key wakes it (a no-op once it runs).
  function wakeAudio() {
    if (!speaker.context) {
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      if (!AudioContextClass) return;
      speaker.context = new AudioContextClass();
      speaker.oscillator = speaker.context.createOscillator();
      speaker.oscillator.type = 'square';
      speaker.gain = speaker.context.createGain();
      speaker.gain.gain.value = 0;
      speaker.oscillator.connect(speaker.gain).connect(speaker.context.destination);
      speaker.oscillator.start();
      speaker.context.addEventListener('statechange', showSoundState);
    }
    if (speaker.context.state === 'suspended') speaker.context.resume().then(showSoundState, showSoundState);
    showSoundState();
  }

  function setSpeaker(on, frequency) {
    if (on && status_.tones++ === 0) status_.firstToneAt = performance.now();
    if (!speaker.context) return;
    const now = speaker.context.currentTime;
    const gain = speaker.gain.gain;
    gain.cancelScheduledValues(now);
    gain.setValueAtTime(gain.value, now);
    const audible = on && frequency > 0 && frequency < speaker.context.sampleRate / 2;
    if (audible) speaker.oscillator.frequency.setValueAtTime(frequency, now);
    gain.linearRampToValueAtTime(audible ? TONE_VOLUME : 0, now + TONE_RAMP_S);
  }

  for (const type of ['pointerdown', 'keydown']) {
    document.addEventListener(type, (event) => { if (event.isTrusted) wakeAudio(); }, true);
  }
  soundButton.addEventListener('click', () => { wakeAudio(); stage.focus(); });

  // ---- What the status line and the title say ----------------------------------------

  function runArguments(run) { return 'kolvix ' + run.args.join(' '); }

  // The status follows the program: drawing, showing a finished picture,
  // the chooser; a text screen that is not waiting keeps what was said.
  function describe(run) {
    if (run.dead || run.ended) return;
    const name = status_.picture || 'the picture';
    if (!status_.text) {
      document.title = status_.picture ? status_.picture + ' – ' + TITLE : TITLE;
      setStatus(status_.waiting ? 'Showing ' + name + ': a key ends' : 'Drawing ' + name + ': Esc abandons it');
    } else {
      document.title = TITLE;
      if (status_.waiting) {
        setStatus(touchSeen ? 'The chooser: tap a picture, tap it again to show it; Esc quits'
          : 'The chooser: the cursor keys move, Enter shows the picture, Esc quits');
      }
    }
  }

  function describeScreenHint() {
    const portrait = window.matchMedia('(orientation: portrait)').matches;
    screenHint.textContent = touchSeen
      ? 'Tap, swipe, or use the keys below; two fingers tap Esc.' +
        (portrait ? ' Turn the phone for a larger screen.' : '')
      : 'Keys typed here go to the PC; Tab leaves the screen.';
    if (touchSeen && status_.state === 'idle') hint.textContent = 'Pick GIF pictures with the buttons below';
  }

  function noteTouch() {
    if (touchSeen) return;
    touchSeen = true;
    keybar.hidden = false;
    describeScreenHint();
  }

  // ---- Runs -----------------------------------------------------------------------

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

  function runGoing() { return current && !current.ended && !current.dead ? current : null; }

  function queueEvent(event) {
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

  function pcKey(key) { return { type: 'key', key, code: key, modifiers: 0 }; }

  function words(text) { return text.split(/\s+/).filter((w) => w.length > 0); }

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
  function startRun(load, options = {}) {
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

  // ---- Pictures in ------------------------------------------------------------------

  // Why the program could not open a file of this name, or null: it adds
  // ".gif" to a name without it, and the modelled DOS takes "\" for a
  // folder's end.
  function refusal(path) {
    if (!/\.gif$/i.test(path)) return 'not named *.gif, so the program cannot open it (rename it NAME.gif)';
    if (path.includes('\\')) return 'its name holds a "\\", which the modelled DOS takes for the end of a folder';
    return null;
  }

  // What the program cannot open is left out here, with a line that says so.
  function gifsOnly(entries, notes, oneByOne) {
    const kept = entries.filter((entry) => refusal(entry.path) === null);
    const left = entries.filter((entry) => refusal(entry.path) !== null);
    if (left.length > 0 && (oneByOne || kept.length === 0)) {
      for (const entry of left) notes.push('kolvix: ' + entry.path + ': ' + refusal(entry.path));
    } else if (left.length > 0) {
      notes.push('kolvix: ' + left.length + ' file' + (left.length === 1 ? '' : 's') +
        ' not named *.gif left out of the folder');
    }
    return kept;
  }

  // Files given as a list of {path, file}; one file alone is shown at once,
  // several (or a folder) make the directory the chooser lists.
  async function loadPictures(entries, single) {
    const notes = [];
    const kept = gifsOnly(entries, notes, single);
    const loaded = [];
    for (const entry of kept) {
      loaded.push({ path: entry.path, bytes: new Uint8Array(await entry.file.arrayBuffer()) });
    }
    return { pictures: loaded, named: single && loaded.length === 1 ? loaded[0].path : null, notes };
  }

  function readDirectory(reader) {
    return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
  }

  async function walkEntry(entry, prefix, out) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      out.push({ path: prefix + entry.name, file });
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      for (;;) {
        const batch = await readDirectory(reader);
        if (batch.length === 0) break;
        for (const child of batch) await walkEntry(child, prefix + entry.name + '/', out);
      }
    }
  }

  // The drop's entries are read in the event itself (they are gone after
  // it); their contents come later.
  async function droppedFiles(entries, files) {
    const out = [];
    if (entries.length > 0 && entries.every((e) => e)) {
      // One folder alone becomes the directory itself.
      const oneFolder = entries.length === 1 && entries[0].isDirectory;
      for (const entry of entries) {
        if (oneFolder) {
          const reader = entry.createReader();
          for (;;) {
            const batch = await readDirectory(reader);
            if (batch.length === 0) break;
            for (const child of batch) await walkEntry(child, '', out);
          }
        } else {
          await walkEntry(entry, '', out);
        }
      }
      return loadPictures(out, !oneFolder);
    }
    for (const file of files) out.push({ path: file.name, file });
    return loadPictures(out, true);
  }

  stage.addEventListener('dragover', (event) => {
    event.preventDefault();
    stage.classList.add('dragging');
  });
  stage.addEventListener('dragleave', () => stage.classList.remove('dragging'));
  stage.addEventListener('drop', (event) => {
    event.preventDefault();
    stage.classList.remove('dragging');
    const items = Array.from(event.dataTransfer.items || []);
    const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    const files = Array.from(event.dataTransfer.files || []);
    startRun(() => droppedFiles(entries, files));
    stage.focus();
  });

  const pickFiles = document.getElementById('pick-files');
  const pickFolder = document.getElementById('pick-folder');
  document.getElementById('pictures').addEventListener('click', () => pickFiles.click());
  document.getElementById('folder').addEventListener('click', () => pickFolder.click());

  pickFiles.addEventListener('change', (event) => {
    const out = Array.from(event.target.files).map((file) => ({ path: file.name, file }));
    event.target.value = '';
    startRun(() => loadPictures(out, true));
    stage.focus();
  });

  pickFolder.addEventListener('change', (event) => {
    // Paths below the folder picked: "folder/sub/x.gif" becomes "sub/x.gif".
    const out = Array.from(event.target.files).map((file) => {
      const relative = file.webkitRelativePath || file.name;
      const slash = relative.indexOf('/');
      return { path: slash >= 0 ? relative.slice(slash + 1) : relative, file };
    });
    event.target.value = '';
    startRun(() => loadPictures(out, false));
    stage.focus();
  });

  // An address's path as a name; null when its %-escapes are not UTF-8 or
  // give a "/" (no file's name holds one).
  function decodedName(url) {
    try {
      const name = decodeURIComponent(url.pathname.slice(url.pathname.lastIndexOf('/') + 1));
      return name.includes('/') ? null : name;
    } catch (error) {
      return null;
    }
  }

  // Pictures named in the address, from this server only: a redirection is
  // not followed (it could lead to another host).
  async function fetchPictures(urls, notes) {
    const out = [];
    for (const url of urls) {
      const name = decodedName(url);
      if (name === null) {
        notes.push('kolvix: ' + url.pathname + ': not a valid address (each % must begin an escape of UTF-8, ' +
          'and none may give a "/")');
        continue;
      }
      if (refusal(name) !== null) {
        notes.push('kolvix: ' + name + ': ' + refusal(name));
        continue;
      }
      try {
        const response = await fetch(url.href, { redirect: 'manual', credentials: 'same-origin' });
        if (response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400)) {
          throw new Error('the server sends it elsewhere, and the page does not follow');
        }
        if (response.url && new URL(response.url).origin !== window.location.origin) {
          throw new Error('it came from another host');
        }
        if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
        out.push({ path: name, bytes: new Uint8Array(await response.arrayBuffer()) });
      } catch (error) {
        notes.push('kolvix: cannot fetch ' + url.pathname + ': ' + error.message);
      }
    }
    return out;
  }

  function sameOriginUrls(values, notes) {
    const urls = [];
    for (const value of values) {
      let url = null;
      try { url = new URL(value, window.location.href); } catch (e) { url = null; }
      if (url && url.origin === window.location.origin) {
        urls.push(url);
      } else {
        notes.push('kolvix: ' + value + ': only pictures from this server are opened');
      }
    }
    return urls;
  }

  // One picture named is shown at once; several make the chooser's
  // directory. What cannot be opened is said, on the status line too.
  async function loadFromAddress(opened) {
    const notes = [];
    const fetched = await fetchPictures(sameOriginUrls(opened, notes), notes);
    return { pictures: fetched, named: opened.length === 1 && fetched.length === 1 ? fetched[0].path : null, notes };
  }

  document.getElementById('samples').addEventListener('click', () => {
    // One of the samples is GIF89a.
    if (!words(optionsField.value).includes('--gif89a')) {
      optionsField.value = ('--gif89a ' + optionsField.value).trim();
    }
    startRun(async () => {
      const notes = [];
      const response = await fetch('samples/list.txt');
      if (!response.ok) throw new Error('the samples cannot be read: ' + response.status);
      const names = words(await response.text());
      const pictures = await fetchPictures(names.map((n) => new URL('samples/' + n, window.location.href)), notes);
      return { pictures, named: null, notes };
    });
    stage.focus();
  });

  // ---- Keys and buttons ----------------------------------------------------------------

  const MODIFIER_KEYS = ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock', 'AltGraph', 'OS'];

  // The PC gets the keys the program uses: characters, Esc, Enter, the
  // cursor and editing keys, and Ctrl-C or Ctrl-Break for the break. Tab,
  // the function keys and every other Ctrl, Alt or Meta combination (reload,
  // zoom, find, print, save, the address bar, the developer tools) stay the
  // browser's.
  function keyForThePc(event) {
    if (event.key === 'Tab' || event.metaKey || MODIFIER_KEYS.includes(event.key)) return false;
    if (/^F\d+$/.test(event.key)) return false;
    if (event.ctrlKey || event.altKey) {
      const breakKey = event.code === 'KeyC' || event.key === 'Pause' || event.key === 'Cancel';
      return event.ctrlKey && !event.altKey && breakKey;
    }
    return true;
  }

  // Keys go to the PC while its screen has the focus, or nothing has.
  document.addEventListener('keydown', (event) => {
    if (event.target !== stage && event.target !== document.body) return;
    if (!runGoing() || !keyForThePc(event)) return;
    const modifiers = (event.shiftKey ? PC_MOD_SHIFT : 0) | (event.ctrlKey ? PC_MOD_CTRL : 0) |
      (event.altKey ? PC_MOD_ALT : 0);
    if (queueEvent({ type: 'key', key: event.key, code: event.code, modifiers })) event.preventDefault();
  });

  document.getElementById('controls').addEventListener('submit', (event) => {
    event.preventDefault();
    startRun(null);
    stage.focus();
  });

  document.getElementById('break').addEventListener('click', () => {
    queueEvent({ type: 'break' });
    stage.focus();
  });

  // The on-screen keys: the same keys as the keyboard's, through the same
  // table; pressing one leaves the focus where it was.
  keybar.addEventListener('pointerdown', (event) => { if (event.target.closest('button')) event.preventDefault(); });
  keybar.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    queueEvent(button.dataset.break ? { type: 'break' } : pcKey(button.dataset.key));
  });

  if (document.fullscreenEnabled) {
    fullscreenButton.addEventListener('click', () => {
      stage.requestFullscreen({ navigationUI: 'hide' }).then(() => stage.focus(), () => {});
    });
  } else {
    fullscreenButton.hidden = true;
  }

  // ---- Touch and the pointer on the screen ------------------------------------------

  // A tap (or a click) at the screen's pixel under it goes to the back-end,
  // which answers it on a text screen (the chooser) with the cursor keys.
  // A swipe pans a picture a row per row of the screen it passes; a flick
  // at its end pans a page more. Two fingers tapping together are Esc.
  const pointers = new Map();
  let twoFingers = null;

  function screenPixel(clientX, clientY) {
    const box = view.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return null;
    const x = Math.floor((clientX - box.left) / box.width * screen.width);
    const y = Math.floor((clientY - box.top) / box.height * screen.height);
    if (x < 0 || y < 0 || x >= screen.width || y >= screen.height) return null;
    return { x, y };
  }

  function panRows(rows) {
    let left = Math.abs(rows);
    const down = rows > 0;
    while (left >= PAGE_ROWS) {
      queueEvent(pcKey(down ? 'PageDown' : 'PageUp'));
      left -= PAGE_ROWS;
    }
    for (; left > 0; left--) queueEvent(pcKey(down ? 'ArrowDown' : 'ArrowUp'));
  }

  stage.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'touch' || event.pointerType === 'pen') noteTouch();
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    pointers.set(event.pointerId, { x0: event.clientX, y0: event.clientY, y: event.clientY, t0: event.timeStamp,
      t: event.timeStamp, rows: 0, moved: false, type: event.pointerType, speed: 0 });
    if (pointers.size === 2) {
      twoFingers = { t0: event.timeStamp, moved: false };
    } else if (pointers.size > 2) {
      twoFingers = null;
    }
    if (event.pointerType !== 'mouse') stage.setPointerCapture(event.pointerId);
  });

  stage.addEventListener('pointermove', (event) => {
    const p = pointers.get(event.pointerId);
    if (!p) return;
    if (Math.hypot(event.clientX - p.x0, event.clientY - p.y0) > TAP_SLOP_PX) {
      p.moved = true;
      if (twoFingers) twoFingers.moved = true;
    }
    const elapsed = event.timeStamp - p.t;
    if (elapsed > 0) p.speed = (p.y - event.clientY) / elapsed;
    p.y = event.clientY;
    p.t = event.timeStamp;
    if (p.type === 'mouse' || pointers.size !== 1 || !p.moved || status_.text) return;
    // Rows of the screen the finger has passed: up shows what is below.
    const rowHeight = view.getBoundingClientRect().height / screen.height;
    if (!(rowHeight > 0)) return;
    const rows = Math.trunc((p.y0 - p.y) / rowHeight);
    if (rows !== p.rows) {
      panRows(rows - p.rows);
      p.rows = rows;
    }
  });

  function pointerEnded(event, cancelled) {
    const p = pointers.get(event.pointerId);
    if (!p) return;
    pointers.delete(event.pointerId);
    if (cancelled) { twoFingers = null; return; }
    if (twoFingers) {
      if (pointers.size === 0) {
        if (!twoFingers.moved && event.timeStamp - twoFingers.t0 < TAP_MAX_MS) queueEvent(pcKey('Escape'));
        twoFingers = null;
      }
      return;
    }
    if (!p.moved && event.timeStamp - p.t0 < TAP_MAX_MS) {
      const at = screenPixel(event.clientX, event.clientY);
      if (at) queueEvent({ type: 'tap', x: at.x, y: at.y });
    } else if (p.moved && p.type !== 'mouse' && !status_.text && Math.abs(p.speed) > FLICK_PX_PER_MS) {
      queueEvent(pcKey(p.speed > 0 ? 'PageDown' : 'PageUp'));
    }
  }
  stage.addEventListener('pointerup', (event) => pointerEnded(event, false));
  stage.addEventListener('pointercancel', (event) => pointerEnded(event, true));
  stage.addEventListener('contextmenu', (event) => { if (runGoing()) event.preventDefault(); });

  // No keyboard to be seen (a phone, a tablet): the on-screen keys from the start.
  const coarseOnly = window.matchMedia('(any-pointer: coarse)').matches &&
    !window.matchMedia('(any-pointer: fine)').matches;
  if (coarseOnly) noteTouch();
  window.matchMedia('(orientation: portrait)').addEventListener('change', describeScreenHint);

  // ---- PNG --------------------------------------------------------------------------------

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }

  // The pixel shape as a pHYs chunk (no unit) after the PNG's header chunk,
  // as every PNG file KOLVIX writes records it.
  function withPixelShape(png, across, down) {
    const chunk = new Uint8Array(21);
    const data = new DataView(chunk.buffer);
    data.setUint32(0, 9);
    chunk.set([0x70, 0x48, 0x59, 0x73], 4); // "pHYs"
    data.setUint32(8, across);
    data.setUint32(12, down);
    chunk[16] = 0;
    data.setUint32(17, crc32(chunk.subarray(4, 17)));
    const headerEnd = 8 + 25; // signature, then IHDR's length, type, 13 bytes and CRC
    const out = new Uint8Array(png.length + chunk.length);
    out.set(png.subarray(0, headerEnd), 0);
    out.set(chunk, headerEnd);
    out.set(png.subarray(headerEnd), headerEnd + chunk.length);
    return out;
  }

  document.getElementById('png').addEventListener('click', () => {
    stage.focus();
    const run = current;
    if (!run || !run.module || !run.module._web_screen_image) return;
    const m = run.module;
    const at = m._web_screen_image() >> 2;
    const width = m.HEAP32[at];
    const height = m.HEAP32[at + 1];
    const across = m.HEAP32[at + 2];
    const down = m.HEAP32[at + 3];
    const pixels = m.HEAPU32[at + 4];
    if (width < 1 || height < 1) return;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d').putImageData(
      new ImageData(new Uint8ClampedArray(m.HEAPU8.subarray(pixels, pixels + width * height * 4)), width, height), 0, 0);
    canvas.toBlob(async (blob) => {
      let bytes = new Uint8Array(await blob.arrayBuffer());
      if (across !== down) bytes = withPixelShape(bytes, across, down);
      shots++;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
      link.download = 'kolvix-shot-' + String(shots).padStart(3, '0') + '.png';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, 'image/png');
  });

  // A run that ends inside a resumed wait leaves its exit as a rejected
  // promise; the end itself was already handled (onExit).
  window.addEventListener('unhandledrejection', (event) => {
    if (event.reason && event.reason.name === 'ExitStatus') event.preventDefault();
  });
  window.addEventListener('error', (event) => {
    if (event.error && event.error.name === 'ExitStatus') event.preventDefault();
  });

  // ---- Start -------------------------------------------------------------------------------

  // The page, the program and the samples kept for visits with no network
  // (not where the page is opened as a file, nor where workers are off).
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch(() => { /* the page works without it */ });
  }

  compiled = fetch('kolvix.wasm')
    .then((response) => {
      if (!response.ok) throw new Error('kolvix.wasm: ' + response.status);
      return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes));

  compiled.then(() => {
    status_.state = 'idle';
    setStatus(touchSeen ? 'Ready: pick GIF pictures or a folder, or the Samples.'
      : 'Ready: drop GIF pictures or a folder on the screen, or pick them.');
    const params = new URLSearchParams(window.location.search);
    if (params.has('options')) optionsField.value = params.get('options');
    const opened = params.getAll('open').filter((v) => v.length > 0);
    // Opened without a click: the sound waits for the first one.
    if (opened.length > 0) startRun(() => loadFromAddress(opened), { fromAddress: true });
  }, (error) => {
    setStatus('The program cannot be loaded: ' + error.message);
  });
  describeScreenHint();
  drawView();
})();
