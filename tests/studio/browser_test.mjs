// koe-studio in Debian's chromium: open the page with its token, drop a score, render it,
// check the progress, the audio's length and the picture's lyrics, change one lyric,
// render again and check that the sound changed around that note only; a screenshot of
// the page is left in the output folder.
//   node browser_test.mjs --studio BIN --voicebank DIR --score FILE --modules DIR --out DIR
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const require = createRequire(path.join(args.modules, 'package.json'));
const puppeteer = require('puppeteer-core');

// Where Debian puts chromium; the test fails without it (it is a test package).
const kChromium = '/usr/bin/chromium';
// 50 ms windows: short enough to place a change within a note, long enough that a
// window's loudness does not hang on where the pulses fall.
const kWindowSeconds = 0.05;
// A window outside the edited note may change its loudness by less than this (decibels):
// the pulses after an edit may fall a little earlier or later, which moves samples but
// not the loudness; a changed syllable moves it by several decibels.
const kSameDb = 1.0;
// How far around the edited note a change may reach (the next note's overlap, the
// consonant sounding before the beat), in seconds.
const kReachSeconds = 0.3;

function fail(message) {
  console.error('studio browser test: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

function startStudio(workspace) {
  return new Promise((resolve, reject) => {
    const child = spawn(args.studio, ['--voicebank', args.voicebank, '--workspace', workspace, '--port', '0'],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', d => {
      out += d;
      const m = out.match(/open (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) resolve({ child, url: m[1] });
    });
    child.on('exit', code => reject(new Error('koe-studio ended with status ' + code + ': ' + out)));
  });
}

// The 16-bit mono samples of a WAVE file's data chunk.
function samplesOf(bytes) {
  const b = Buffer.from(bytes);
  let at = 12;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4), size = b.readUInt32LE(at + 4);
    if (id === 'data') return new Int16Array(b.buffer.slice(b.byteOffset + at + 8, b.byteOffset + at + 8 + size));
    at += 8 + size + (size & 1);
  }
  fail('the render is not a WAVE file');
}

function loudness(samples, rate) {
  const w = Math.round(kWindowSeconds * rate), out = [];
  for (let k = 0; (k + 1) * w <= samples.length; ++k) {
    let sum = 0;
    for (let i = k * w; i < (k + 1) * w; ++i) sum += samples[i] * samples[i];
    out.push(20 * Math.log10(Math.sqrt(sum / w) + 1));
  }
  return out;
}

async function waitRendered(page, count) {
  await page.waitForFunction(n => Number(document.body.dataset.renders || 0) >= n ||
                                 !document.getElementById('error').hidden, { timeout: 600000 }, count);
  const error = await page.$eval('#error', e => e.hidden ? '' : e.textContent);
  if (error) fail('the render failed: ' + error);
  const progress = await page.$eval('#progress', e => Number(e.value));
  if (progress !== 100) fail('the progress ended at ' + progress + ' %, not 100 %');
  await page.waitForFunction(() => document.getElementById('audio').readyState >= 1, { timeout: 60000 });
}

async function wavOf(page, url) {
  const base64 = await page.evaluate(async () => {
    const r = await fetch(document.getElementById('downloadWav').href);
    const b = new Uint8Array(await r.arrayBuffer());
    let s = '';
    for (let i = 0; i < b.length; i += 32768) s += String.fromCharCode(...b.subarray(i, i + 32768));
    return btoa(s);
  });
  return Buffer.from(base64, 'base64');
}

async function main() {
  if (!fs.existsSync(kChromium)) fail(kChromium + ' is missing: install Debian\'s chromium (scripts/install-deps.sh)');
  fs.mkdirSync(args.out, { recursive: true });
  const workspace = fs.mkdtempSync(path.join(os.tmpdir(), 'koe-studio-ws-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'koe-studio-chromium-'));
  const { child, url } = await startStudio(workspace);
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile,
                 '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: kChromium, args: flags, headless: true });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    page.on('pageerror', e => fail('the page threw: ' + e.message));
    await page.goto(url);
    await page.waitForSelector('#voicebank option');

    // 2. Drop the score on the page.
    const score = fs.readFileSync(args.score).toString('base64');
    const name = path.basename(args.score);
    await page.evaluate((data, name) => {
      const bytes = Uint8Array.from(atob(data), c => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], name, { type: 'application/xml' }));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true,
                                                                            cancelable: true }));
    }, score, name);
    await page.waitForSelector('#roll svg', { timeout: 60000 });

    // The picture's own colours hold in the page (a content policy that dropped its inline
    // styles would paint every shape black).
    const fills = await page.$$eval('#roll svg path', ps => ps.map(p => getComputedStyle(p).fill));
    if (!fills.some(f => f !== 'rgb(0, 0, 0)' && f !== 'none')) fail('the picture is drawn without its colours');

    // 4. One text element per lyric: the lyrics the song holds, read from its saved text.
    const songText = await page.evaluate(async () => (await fetch(document.getElementById('downloadTxt').href)).text());
    const lyrics = songText.split(/\r?\n/).filter(l => l.startsWith('Lyric=')).map(l => l.slice(6));
    const drawn = await page.$$eval('#roll svg text.lyric', ts => ts.map(t => t.textContent));
    if (lyrics.length === 0 || drawn.length !== lyrics.length) {
      fail(`the picture has ${drawn.length} lyric texts for the song's ${lyrics.length} lyrics`);
    }

    // 3. Render: progress to 100 % and the audio as long as the song.
    await page.click('#render');
    await waitRendered(page, 1);
    const seconds = await page.evaluate(() => song.seconds);
    const duration = await page.$eval('#audio', a => a.duration);
    if (!(Math.abs(duration - seconds) < 0.05)) fail(`the audio lasts ${duration} s, the song ${seconds} s`);
    const first = samplesOf(await wavOf(page));

    // 5. Change one lyric (the sixth note's) and render again.
    const note = await page.evaluate(() => song.notes[5]);
    const other = note.lyric === 'sa' ? 'ka' : 'sa';
    await page.click(`.hit[data-id="${note.id}"]`);
    await page.waitForSelector('#noteEditor:not([hidden])');
    await page.$eval('#lyric', (e, v) => { e.value = v; }, other);
    await page.click('#applyNote');
    await page.waitForFunction((id, v) => song.notes.find(n => n.id === id).lyric === v, { timeout: 60000 },
                               note.id, other);
    await page.click('#render');
    await waitRendered(page, 2);
    const second = samplesOf(await wavOf(page));
    if (second.length !== first.length) fail('the edited render has another length');
    const a = loudness(first, 44100), b = loudness(second, 44100);
    let inside = 0;
    for (let k = 0; k < a.length; ++k) {
      const t = k * kWindowSeconds;
      const near = t + kWindowSeconds > note.start - kReachSeconds && t < note.end + kReachSeconds;
      const d = Math.abs(a[k] - b[k]);
      if (near) inside = Math.max(inside, d);
      else if (d > kSameDb) fail(`the sound changed by ${d.toFixed(1)} dB at ${t.toFixed(2)} s, away from the note ` +
                                 `(${note.start} .. ${note.end} s)`);
    }
    if (inside <= kSameDb) fail('the edited note sounds as before');

    // 6. The screenshot.
    await page.screenshot({ path: path.join(args.out, 'studio.png') });
    console.log(`studio browser test: ${lyrics.length} lyrics drawn, ${seconds} s rendered, ` +
                `note ${note.id} "${note.lyric}" -> "${other}" changed by ${inside.toFixed(1)} dB near it only`);
  } finally {
    await browser.close();
    child.kill('SIGTERM');
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(workspace, { recursive: true, force: true });
  }
}

main().catch(e => {
  if (!process.exitCode) console.error('studio browser test: ' + (e && e.stack ? e.stack : e));
  process.exitCode = 1;
});
