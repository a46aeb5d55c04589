// The studio's page: every change goes to the server, which keeps the song; the page
// shows the song's picture, its notes and the render.
'use strict';
const token = document.body.dataset.token;
const pageId = Array.from(crypto.getRandomValues(new Uint8Array(12)), b => b.toString(16).padStart(2, '0')).join('');
const $ = id => document.getElementById(id);
let song = null;        // the server's description of the song
let source = null;      // the render's event stream
let renders = 0;        // renders finished, to tell the audio's address apart
let chosen = null;      // the note being edited
let noteWarnings = new Map();  // note id -> the import's warnings naming it

function query(params) {
  const q = new URLSearchParams(Object.assign({ token, page: pageId }, params || {}));
  return q.toString();
}

function showError(message) {
  const box = $('error');
  box.textContent = message;
  box.hidden = !message;
}

// Calls the server; resolves to its JSON, or shows its message and rejects.
async function call(method, path, params, body) {
  const init = { method, headers: { 'X-Koe-Token': token, 'X-Koe-Page': pageId } };
  if (body !== undefined) {
    init.body = body;
    init.headers['Content-Type'] = 'application/octet-stream';
  }
  let response;
  try {
    response = await fetch(path + '?' + query(params), init);
  } catch (e) {
    showError('The studio does not answer (was koe-studio stopped?).');
    throw e;
  }
  let json = null;
  try { json = await response.json(); } catch (e) { /* not JSON */ }
  if (!response.ok) {
    const message = json && json.error ? json.error : 'The studio answered ' + response.status + '.';
    showError(message);
    throw new Error(message);
  }
  showError('');
  return json;
}

async function loadState() {
  const state = await call('GET', '/api/state');
  const vb = $('voicebank');
  vb.innerHTML = '';
  state.voicebanks.forEach((v, i) => {
    const o = document.createElement('option');
    o.value = i;
    o.textContent = `${v.name} (${v.syllables} syllables, ${v.encoding})`;
    vb.appendChild(o);
  });
  const files = $('files');
  files.length = 1;
  for (const f of state.files) {
    const o = document.createElement('option');
    o.value = o.textContent = f;
    files.appendChild(o);
  }
}

function openParams(name) {
  const p = { name, voicebank: $('voicebank').value || 0, verse: $('verse').value || 1 };
  if ($('part').value) p.part = $('part').value;
  if ($('voice').value) p.voice = $('voice').value;
  return p;
}

let lastOpened = null;  // {name, bytes}: what the part, verse, voice and voicebank apply to
async function openFile(name, bytes) {
  lastOpened = { name, bytes };
  const s = await call('POST', '/api/open', openParams(name), bytes === undefined ? undefined : bytes);
  const part = $('part');
  const keep = part.value;
  part.length = 1;
  (s.parts || []).forEach((line, i) => {
    const o = document.createElement('option');
    o.value = String(i + 1);
    o.textContent = line;
    part.appendChild(o);
  });
  part.value = keep;
  if (!$('saveName').value) $('saveName').value = name.replace(/\.[^.]*$/, '') + '.txt';
  showSong(s);
}

function showSong(s) {
  song = s;
  $('songName').textContent = s.name;
  $('roll').innerHTML = s.svg;
  $('tempo').value = s.tempo;
  $('transpose').value = 0;
  for (const b of ['render', 'applySong', 'save']) $(b).disabled = false;
  $('undo').disabled = !s.undo;
  // A warning that names notes ("ID#5 (measure 2)") is marked beside each of them.
  noteWarnings = new Map();
  const warnings = $('warnings');
  warnings.innerHTML = '';
  for (const w of s.warnings) {
    const li = document.createElement('li');
    li.textContent = w;
    const ids = Array.from(w.matchAll(/ID#(\d+)/g), m => Number(m[1]));
    for (const id of ids) noteWarnings.set(id, (noteWarnings.get(id) || []).concat([w]));
    if (ids.length > 0) {
      li.className = 'link';
      li.addEventListener('click', () => choose(s.notes.find(n => n.id === ids[0]) || null));
    }
    warnings.appendChild(li);
  }
  const silent = $('silent');
  silent.innerHTML = '';
  for (const n of s.notes.filter(n => n.silent)) {
    const li = document.createElement('li');
    li.textContent = `note ${n.id} "${n.lyric}" at ${n.start.toFixed(2)} s: ${n.reason}`;
    silent.appendChild(li);
  }
  for (const a of ['downloadSvg', 'downloadTxt']) {
    $(a).href = '/api/download?' + query({ what: a === 'downloadSvg' ? 'svg' : 'txt', attach: 1 });
    $(a).hidden = false;
  }
  layOut();
  if (chosen !== null) choose(s.notes.find(n => n.id === chosen.id) || null);
}

// The picture at the zoom, with a box over each note to click.
function layOut() {
  if (!song) return;
  const zoom = Number($('zoom').value);
  const svg = $('roll').querySelector('svg');
  if (svg) {
    svg.setAttribute('width', song.roll.pictureWidth * zoom);
    svg.setAttribute('height', song.roll.pictureHeight * zoom);
    svg.setAttribute('viewBox', `0 0 ${song.roll.pictureWidth} ${song.roll.pictureHeight}`);
  }
  for (const old of document.querySelectorAll('.hit, .warn')) old.remove();
  const box = $('rollBox');
  const rowHeight = 10;  // pixels of a note's box at zoom 1
  for (const n of song.notes) {
    const hit = document.createElement('div');
    hit.className = 'hit';
    hit.style.left = n.x * zoom + 'px';
    hit.style.width = Math.max(4, (n.x2 - n.x) * zoom) + 'px';
    hit.style.top = (n.y - rowHeight / 2) * zoom + 'px';
    hit.style.height = rowHeight * zoom + 'px';
    hit.title = `${n.lyric} (note ${n.note})`;
    hit.dataset.id = n.id;
    hit.addEventListener('click', () => choose(n));
    box.appendChild(hit);
    const said = noteWarnings.get(n.id);
    if (said) {
      const mark = document.createElement('div');
      mark.className = 'warn';
      mark.textContent = '!';
      mark.title = said.join('\n');
      mark.style.left = n.x * zoom + 'px';
      mark.style.top = (n.y - 2.6 * rowHeight) * zoom + 'px';
      mark.addEventListener('click', () => choose(n));
      box.appendChild(mark);
    }
  }
  $('cursor').style.height = song.roll.pictureHeight * zoom + 'px';
}

function choose(n) {
  chosen = n;
  for (const h of document.querySelectorAll('.hit')) h.classList.toggle('chosen', n !== null && h.dataset.id == n.id);
  $('noteEditor').hidden = n === null;
  if (n === null) return;
  $('noteId').textContent = `${n.id} (${n.start.toFixed(2)} s)`;
  $('lyric').value = n.lyric;
  $('pitch').value = n.note;
  $('length').value = n.length;
  $('dynamics').value = n.dynamics;
  $('vibrato').value = n.vibratoDelay;
  $('noteWarnings').textContent = (noteWarnings.get(n.id) || []).join(' ');
}

async function applyNote(event) {
  event.preventDefault();
  if (chosen === null) return;
  const p = { id: chosen.id, lyric: $('lyric').value, note: $('pitch').value };
  if ($('length').value) p.length = $('length').value;
  if ($('dynamics').value) p.dynamics = $('dynamics').value;
  if ($('vibrato').value) p.vibratoDelay = $('vibrato').value;
  showSong(await call('POST', '/api/edit', p));
}

function setProgress(percent) {
  $('progress').value = percent;
  $('percent').textContent = percent + ' %';
}

function endRender() {
  if (source) source.close();
  source = null;
  $('render').disabled = !song;
  $('cancel').disabled = true;
}

// Renders through an event stream: closing it (Cancel, or leaving the page) cancels.
function render() {
  endRender();
  setProgress(0);
  $('render').disabled = true;
  $('cancel').disabled = false;
  source = new EventSource('/api/render?' + query());
  source.addEventListener('progress', e => setProgress(JSON.parse(e.data).percent));
  source.addEventListener('done', () => {
    endRender();
    renders += 1;
    const wav = '/api/download?' + query({ what: 'wav', n: renders });
    $('audio').src = wav;
    $('downloadWav').href = wav + '&attach=1';
    $('downloadWav').hidden = false;
    document.body.dataset.renders = renders;
  });
  source.addEventListener('failed', e => {
    endRender();
    showError(JSON.parse(e.data).error);
  });
  source.onerror = () => {
    if (!source) return;
    endRender();
    showError('The render stopped: the studio closed the connection.');
  };
}

function followPlayhead() {
  const audio = $('audio');
  const cursor = $('cursor');
  if (song && audio.duration > 0) {
    const zoom = Number($('zoom').value);
    const x = (song.roll.left + audio.currentTime / song.seconds * song.roll.width) * zoom;
    cursor.style.left = x + 'px';
    cursor.hidden = false;
    if (!audio.paused) {
      const box = $('rollBox');
      if (x < box.scrollLeft || x > box.scrollLeft + box.clientWidth - 20) box.scrollLeft = x - 40;
    }
  }
  requestAnimationFrame(followPlayhead);
}

function wire() {
  const drop = $('drop');
  drop.addEventListener('dragover', e => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', e => {
    e.preventDefault();
    drop.classList.remove('over');
    const f = e.dataTransfer.files[0];
    if (f) f.arrayBuffer().then(b => openFile(f.name, b)).catch(() => {});
  });
  $('fileInput').addEventListener('change', e => {
    const f = e.target.files[0];
    if (f) f.arrayBuffer().then(b => openFile(f.name, b)).catch(() => {});
  });
  $('files').addEventListener('change', e => { if (e.target.value) openFile(e.target.value).catch(() => {}); });
  for (const id of ['voicebank', 'part', 'verse', 'voice']) {
    $(id).addEventListener('change', () => {
      if (lastOpened) openFile(lastOpened.name, lastOpened.bytes).catch(() => {});
    });
  }
  $('render').addEventListener('click', render);
  $('cancel').addEventListener('click', () => { endRender(); showError('The render was cancelled.'); });
  $('noteEditor').addEventListener('submit', e => applyNote(e).catch(() => {}));
  $('closeNote').addEventListener('click', () => choose(null));
  $('applySong').addEventListener('click', () => {
    const p = {};
    if (Number($('transpose').value) !== 0) p.transpose = $('transpose').value;
    if ($('tempo').value && Number($('tempo').value) !== song.tempo) p.tempo = $('tempo').value;
    call('POST', '/api/song', p).then(showSong).catch(() => {});
  });
  $('undo').addEventListener('click', () => call('POST', '/api/undo').then(showSong).catch(() => {}));
  $('save').addEventListener('click', () => {
    call('POST', '/api/save', { name: $('saveName').value })
      .then(r => { showError(''); $('songName').textContent = song.name + ' — saved as ' + r.saved; return loadState(); })
      .catch(() => {});
  });
  $('zoom').addEventListener('input', layOut);
  document.addEventListener('keydown', e => {
    if (e.code !== 'Space' || ['INPUT', 'SELECT', 'TEXTAREA', 'BUTTON'].includes(e.target.tagName)) return;
    e.preventDefault();
    const audio = $('audio');
    if (!audio.src) return;
    if (audio.paused) audio.play(); else audio.pause();
  });
  window.addEventListener('pagehide', endRender);
  requestAnimationFrame(followPlayhead);
}

wire();
loadState().catch(() => {});
