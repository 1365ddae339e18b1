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

  const stage = document.getElementById('stage');
  const view = document.getElementById('view');
  const hint = document.getElementById('hint');
  const output = document.getElementById('output');
  const status = document.getElementById('status');
  const optionsField = document.getElementById('options');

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
    waits: 0,           // times the current run has waited for a key with none typed
    waiting: false,
    exitCode: null,
    tones: 0,           // times the speaker started sounding in this run
    // performance.now() of this run: pictures given, program started, first wait for a key.
    givenAt: 0,
    startedAt: 0,
    firstWaitAt: 0,
    firstFrameAt: 0,    // the program's first frame: the machine is up
    firstToneAt: 0,     // the end-of-picture tone: the picture is complete
    frames: 0,          // frames presented in this run
    screen: screen,
  };
  window.kolvix = status_;

  let compiled = null;  // Promise of the compiled WebAssembly module
  let current = null;   // the run in progress, or the last one
  let pictures = [];    // {path, bytes}: the current directory's files
  let namedPicture = null; // the one picture named on the command line, or null
  let shots = 0;

  // ---- Output ----------------------------------------------------------------

  function say(text, kind) {
    const line = document.createElement('span');
    if (kind) line.className = kind;
    line.textContent = text + '\n';
    output.appendChild(line);
    output.scrollTop = output.scrollHeight;
  }

  function setStatus(text) { status.textContent = text; }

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

  // Browsers allow sound only after the person has done something on the page.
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
    }
    if (speaker.context.state === 'suspended') speaker.context.resume();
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

  // ---- Runs -----------------------------------------------------------------------

  // The back-end's side of one run (Module.page in the program).
  function pageFor(run) {
    return {
      present(rgba, width, height) {
        if (run.dead) return;
        if (status_.frames++ === 0) status_.firstFrameAt = performance.now();
        present(rgba, width, height);
      },
      speaker(on, frequency) { if (!run.dead) setSpeaker(on, frequency); },
      waiting(flag) {
        if (run.dead) return;
        status_.waiting = flag;
        if (flag && status_.waits++ === 0) status_.firstWaitAt = performance.now();
      },
      ended() { if (!run.dead) setSpeaker(false, 0); },
      nextEvent() { return run.dead ? null : run.events.shift() || null; },
      waitEvent(timeoutMs) {
        return new Promise((resolve) => {
          if (run.events.length > 0) { resolve(); return; }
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

  function queueEvent(event) {
    const run = current;
    if (!run || run.ended || run.dead) return false;
    run.events.push(event);
    if (run.wake) run.wake();
    return true;
  }

  function words(text) { return text.split(/\s+/).filter((w) => w.length > 0); }

  function ensureDirectory(fs, path) {
    let at = '';
    for (const part of path.split('/').filter((p) => p)) {
      at += '/' + part;
      try { fs.mkdir(at); } catch (e) { /* there already */ }
    }
  }

  function runEnded(run, code) {
    if (run.ended) return;
    run.ended = true;
    if (run.dead) return;
    status_.state = 'ended';
    status_.waiting = false;
    status_.exitCode = code;
    setStatus('The program ended with exit code ' + code + '. Drop pictures, or Run again.');
    if (run.endWaiter) run.endWaiter();
  }

  // keepOutput: the page's own messages about the pictures just given stay.
  async function startRun(keepOutput) {
    await endCurrentRun();
    const module = await compiled;
    const args = words(optionsField.value);
    if (namedPicture !== null) args.push(namedPicture);
    const run = { events: [], wake: null, dead: false, ended: false, endWaiter: null, module: null };
    current = run;
    if (!keepOutput) output.textContent = '';
    status_.runs++;
    status_.waits = 0;
    status_.tones = 0;
    status_.frames = 0;
    status_.exitCode = null;
    status_.waiting = false;
    status_.state = 'running';
    hint.hidden = true;
    setStatus('Running: kolvix ' + args.join(' '));
    const files = pictures;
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

  // A run still going is asked to end its own way (the break) and, if it
  // does not, left behind: it is suspended and never resumed.
  async function endCurrentRun() {
    const run = current;
    if (!run || run.ended || run.dead) return;
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, END_WAIT_MS);
      run.endWaiter = () => { clearTimeout(timer); resolve(); };
      queueEvent({ type: 'break' });
    });
    run.dead = true;
  }

  // ---- Pictures in ------------------------------------------------------------------

  // Files given as a list of {path, file}; one file alone is shown at once,
  // several (or a folder) make the directory the chooser lists.
  async function takePictures(entries, single) {
    status_.givenAt = performance.now();
    const loaded = [];
    for (const entry of entries) {
      loaded.push({ path: entry.path, bytes: new Uint8Array(await entry.file.arrayBuffer()) });
    }
    if (loaded.length === 0) return;
    pictures = loaded;
    namedPicture = single && loaded.length === 1 ? loaded[0].path : null;
    await startRun();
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

  stage.addEventListener('dragover', (event) => {
    event.preventDefault();
    stage.classList.add('dragging');
  });
  stage.addEventListener('dragleave', () => stage.classList.remove('dragging'));
  stage.addEventListener('drop', async (event) => {
    event.preventDefault();
    stage.classList.remove('dragging');
    wakeAudio();
    const items = Array.from(event.dataTransfer.items || []);
    const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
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
      await takePictures(out, !oneFolder);
    } else {
      for (const file of Array.from(event.dataTransfer.files || [])) out.push({ path: file.name, file });
      await takePictures(out, true);
    }
    stage.focus();
  });

  document.getElementById('pick-files').addEventListener('change', async (event) => {
    wakeAudio();
    const out = Array.from(event.target.files).map((file) => ({ path: file.name, file }));
    event.target.value = '';
    await takePictures(out, true);
    stage.focus();
  });

  document.getElementById('pick-folder').addEventListener('change', async (event) => {
    wakeAudio();
    // Paths below the folder picked: "folder/sub/x.gif" becomes "sub/x.gif".
    const out = Array.from(event.target.files).map((file) => {
      const relative = file.webkitRelativePath || file.name;
      const slash = relative.indexOf('/');
      return { path: slash >= 0 ? relative.slice(slash + 1) : relative, file };
    });
    event.target.value = '';
    await takePictures(out, false);
    stage.focus();
  });

  // Pictures named in the address, from this server only.
  async function fetchPictures(urls) {
    const out = [];
    for (const url of urls) {
      const name = decodeURIComponent(url.pathname.slice(url.pathname.lastIndexOf('/') + 1));
      try {
        const response = await fetch(url.href);
        if (!response.ok) throw new Error(response.status + ' ' + response.statusText);
        out.push({ path: name, bytes: new Uint8Array(await response.arrayBuffer()) });
      } catch (error) {
        say('kolvix: cannot fetch ' + url.pathname + ': ' + error.message, 'err');
      }
    }
    return out;
  }

  function sameOriginUrls(values) {
    const urls = [];
    for (const value of values) {
      let url = null;
      try { url = new URL(value, window.location.href); } catch (e) { url = null; }
      if (url && url.origin === window.location.origin) {
        urls.push(url);
      } else {
        say('kolvix: ' + value + ': only pictures from this server are opened', 'err');
      }
    }
    return urls;
  }

  async function openFromAddress(params) {
    output.textContent = '';
    const opened = params.getAll('open').filter((v) => v.length > 0);
    const urls = sameOriginUrls(opened);
    const fetched = await fetchPictures(urls);
    pictures = fetched;
    // One picture named is shown at once, even when it could not be fetched
    // (the program then says it is not found).
    if (opened.length === 1) {
      namedPicture = fetched.length === 1 ? fetched[0].path
        : (urls.length === 1 ? decodeURIComponent(urls[0].pathname.slice(urls[0].pathname.lastIndexOf('/') + 1)) : null);
    } else {
      namedPicture = null;
    }
    if (opened.length === 1 && namedPicture === null) return;
    await startRun(true);
  }

  document.getElementById('samples').addEventListener('click', async () => {
    wakeAudio();
    // One of the samples is GIF89a.
    if (!words(optionsField.value).includes('--gif89a')) {
      optionsField.value = ('--gif89a ' + optionsField.value).trim();
    }
    output.textContent = '';
    try {
      const response = await fetch('samples/list.txt');
      const names = words(await response.text());
      pictures = await fetchPictures(names.map((n) => new URL('samples/' + n, window.location.href)));
      namedPicture = null;
      await startRun(true);
    } catch (error) {
      say('kolvix: the samples cannot be read: ' + error.message, 'err');
    }
    stage.focus();
  });

  // ---- Keys and buttons ----------------------------------------------------------------

  // Keys go to the PC unless a control of the page has the focus.
  const CONTROLS = ['INPUT', 'BUTTON', 'SELECT', 'TEXTAREA', 'SUMMARY', 'A', 'LABEL'];
  document.addEventListener('keydown', (event) => {
    if (CONTROLS.includes(event.target.tagName) || event.metaKey) return;
    if (!current || current.ended || current.dead) return;
    wakeAudio();
    const modifiers = (event.shiftKey ? PC_MOD_SHIFT : 0) | (event.ctrlKey ? PC_MOD_CTRL : 0) |
      (event.altKey ? PC_MOD_ALT : 0);
    if (['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock', 'AltGraph'].includes(event.key)) return;
    if (queueEvent({ type: 'key', key: event.key, code: event.code, modifiers })) event.preventDefault();
  });

  document.getElementById('controls').addEventListener('submit', (event) => {
    event.preventDefault();
    wakeAudio();
    startRun().then(() => stage.focus());
  });

  document.getElementById('break').addEventListener('click', () => {
    queueEvent({ type: 'break' });
    stage.focus();
  });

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

  compiled = fetch('kolvix.wasm')
    .then((response) => {
      if (!response.ok) throw new Error('kolvix.wasm: ' + response.status);
      return response.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes));

  compiled.then(() => {
    status_.state = 'idle';
    setStatus('Ready: drop GIF pictures or a folder on the screen, or pick them.');
    const params = new URLSearchParams(window.location.search);
    if (params.has('options')) optionsField.value = params.get('options');
    if (params.getAll('open').length > 0) openFromAddress(params);
  }, (error) => {
    setStatus('The program cannot be loaded: ' + error.message);
  });
  drawView();
})();
