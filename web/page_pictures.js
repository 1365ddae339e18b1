// Pictures into the program's directory: dropped, picked (files or a
// folder), named in the address, or the samples.
import { optionsField, stage } from './page_shared.js';
import { startRun, words } from './page_runs.js';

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
export async function loadFromAddress(opened) {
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
