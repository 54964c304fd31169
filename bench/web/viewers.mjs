// The first frame of orbisphericon against Pannellum's and Photo Sphere
// Viewer's in Chromium, in turns, on the same display and GL.
//   node viewers.mjs --host PATH --photos DIR --modules DIR [--runs 5] [--sizes 4000,8000,16000] [--before PATH]
// --before: another build's host, timed in the same turns (its own columns).
// Ours: from the process start to the plug-in's first-frame trace mark.
// Theirs: a new browser context for each run (nothing cached), the page from
// a loopback server; from the navigation's start to two animation frames
// after the viewer's load event.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, fallback) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : fallback; };
const runs = Number(opt('--runs', '5'));
const sizes = opt('--sizes', '4000,8000,16000').split(',').map(Number);
const host = opt('--host'), photos = opt('--photos'), modules = opt('--modules'), before = opt('--before');
const budgets = ['default', '256M'];
const { chromium } = await import(path.join(modules, 'playwright-core', 'index.mjs'));

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
                '.jpg': 'image/jpeg', '.map': 'application/json' };
const server = http.createServer((req, res) => {
  const url = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
  let file = null;
  if (url.startsWith('/node_modules/')) file = path.join(modules, url.slice('/node_modules/'.length));
  else if (url.startsWith('/photos/')) file = path.join(photos, path.basename(url));
  else if (/^\/[a-z]+\.html$/.test(url)) file = path.join(here, url.slice(1));
  if (!file || file.includes('..') || !fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${server.address().port}`;

// Chromium on the system's OpenGL (Mesa's llvmpipe here) through ANGLE.
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: false,
  args: ['--use-gl=angle', '--use-angle=gl', '--ignore-gpu-blocklist', '--disable-gpu-driver-bug-workarounds'] });

async function web(page, photo) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const tab = await context.newPage();
  await tab.goto(`${base}/${page}?img=/photos/${photo}`);
  await tab.waitForFunction(() => window.benchDone || window.benchError, null, { timeout: 180000, polling: 5 });
  const [done, error] = await tab.evaluate(() => [window.benchDone, window.benchError]);
  await context.close();
  if (error) throw new Error(`${page} ${photo}: ${error}`);
  return done;
}

function ours(photo, budget, exe = host) {
  return new Promise((ok, fail) => {
    const env = { ...process.env, ORBISPHERICON_TRACE: '1' };
    if (budget !== 'default') env.ORBISPHERICON_VIDEO_MEMORY = budget;
    const t0 = process.hrtime.bigint();
    const child = spawn(exe, ['--no-update-check', path.join(photos, photo)], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let text = '', done = null;
    child.stderr.on('data', (d) => {
      text += d;
      if (done === null && text.includes('orbi-trace first-frame')) {
        done = Number(process.hrtime.bigint() - t0) / 1e6;
        child.kill('SIGTERM');
      }
    });
    child.on('exit', () => (done === null ? fail(new Error(`${exe} showed no frame for ${photo}`)) : ok(done)));
  });
}

const renderer = await (async () => {
  const context = await browser.newContext();
  const tab = await context.newPage();
  const r = await tab.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl');
    const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
    return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : 'no WebGL';
  });
  await context.close();
  return r;
})();

const times = {};
const add = (key, t) => (times[key] = times[key] || []).push(t);
for (let r = 0; r < runs; r++)
  for (const w of sizes) {
    const photo = `pano-camera-${w}.jpg`;
    for (const b of budgets) {
      add(`ours ${w} ${b}`, await ours(photo, b));
      if (before) add(`before ${w} ${b}`, await ours(photo, b, before));
    }
    add(`pannellum ${w}`, await web('pannellum.html', photo));
    add(`psv ${w}`, await web('psv.html', photo));
  }
await browser.close();
server.close();

const median = (v) => { const s = [...v].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
console.log(`Chromium ${browser.version()}, WebGL renderer "${renderer}"; medians of ${runs} in turns (ms)`);
const was = before ? ' before | before / Pannellum |' : '';
console.log(`| photo | budget | ours | Pannellum | Photo Sphere Viewer | ours / Pannellum | ours / PSV |${was}`);
console.log(`|---|---|---|---|---|---|---|${before ? '---|---|' : ''}`);
for (const w of sizes)
  for (const b of budgets) {
    const o = median(times[`ours ${w} ${b}`]), p = median(times[`pannellum ${w}`]), s = median(times[`psv ${w}`]);
    const e = before ? median(times[`before ${w} ${b}`]) : 0;
    const then = before ? ` ${e.toFixed(0)} | ${(e / p).toFixed(2)} |` : '';
    console.log(`| ${w} x ${w / 2} | ${b} | ${o.toFixed(0)} | ${p.toFixed(0)} | ${s.toFixed(0)} | ${(o / p).toFixed(2)} | ${(o / s).toFixed(2)} |${then}`);
  }
