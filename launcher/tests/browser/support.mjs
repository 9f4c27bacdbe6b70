// Shared set-up of the browser tests: the loopback test host, Debian's chromium and a bridge mock.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const screenshotDir = process.env.LAUNCHER_SCREENSHOT_DIR || tmpdir();

// A fixed start time for the page's clock, so texts with elapsed seconds are exact.
export const T0 = new Date('2026-12-20T10:00:00Z').getTime();

export const VERSION_TEXT = 'v0.3.24 · 编译于 2027-01-05 09:30';

// Starts launcher_test_host on a fresh root; resolves with { url, stop }.
export async function startHost(scratch) {
  const binary = process.env.LAUNCHER_TEST_HOST;
  assert.ok(binary, 'LAUNCHER_TEST_HOST must name the test host program');
  const host = spawn(binary, ['--root', join(scratch, 'root')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: host.stdout }).once('line', resolve);
    host.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
  });
  return {
    url,
    async stop() {
      host.stdin.end();
      await new Promise((resolve) => host.once('exit', resolve));
    },
  };
}

export function launchBrowser(scratch) {
  // A fresh profile per run, Debian's chromium, never a browser download.
  return chromium.launchPersistentContext(join(scratch, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 940, height: 660 },
  });
}

// One host and one browser for a test file; each test gets its own page (same origin, so local
// storage is cleared by openPage).
export function suite(hooks, ready = async () => {}) {
  const state = { scratch: mkdtempSync(join(tmpdir(), 'launcher-browser-')) };
  hooks.before(async () => {
    state.host = await startHost(state.scratch);
    state.context = await launchBrowser(state.scratch);
    await state.context.grantPermissions(['clipboard-read', 'clipboard-write'],
      { origin: new URL(state.host.url).origin });
    await ready(state);
  });
  hooks.after(async () => {
    if (state.context) await state.context.close();
    if (state.host) await state.host.stop();
    rmSync(state.scratch, { recursive: true, force: true });
  });
  return state;
}

// Answers of the mocked bridge: { value } resolves, { error } rejects with the text, { hold: true }
// stays pending until the test settles it; an array is a sequence whose last answer repeats.
// Commands not in the table reject like a command that is not available.
export const BASE_ANSWERS = {
  app_info: { value: VERSION_TEXT },
  restore_session: { value: null },
  prepare_kestrine: { value: null },
  get_prepare_status: { value: { text: '', step: 0, files: [], total: 104 } },
  saved_username: { value: '' },
  check_bound: { value: true },
  login: { value: 'alice' },
  logout: { value: null },
  is_mac: { value: false },
  perm_stamp: { value: 'none' },
  can_stretch: { value: true },
  ensure_kestrine: { value: false },
  list_peers: { value: [] },
  rename_peer: { value: null },
  connect: { value: null },
  get_log: { value: '' },
  clear_log: { value: null },
  diagnose: { value: null },
  get_manifest: { value: [] },
  check_update: { value: { version: '0.3.24', newer: false } },
  mobile_qr: { value: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29"><rect width="29" height="29" fill="#fff"/><rect x="4" y="4" width="7" height="7"/></svg>' },
};

// Runs in the page before any of its scripts: the launcher's own bridge script then finds the mock
// in place and leaves it alone.
function installMock(answers) {
  const table = answers;
  const calls = [];
  const held = {};
  function settle(answer) {
    if ('error' in answer) return Promise.reject(answer.error);
    return Promise.resolve(answer.value === undefined ? null : answer.value);
  }
  function answerFor(name) {
    let answer = table[name];
    if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
    return answer === undefined ? { error: '该功能暂不可用：' + name } : answer;
  }
  window.__mock = {
    calls,
    set(name, answer) { table[name] = answer; },
    count(name) { return calls.filter((call) => call.name === name).length; },
    argsOf(name) { return calls.filter((call) => call.name === name).map((call) => call.args); },
    pending(name) { return (held[name] || []).length; },
    release(name, answer) {
      const waiter = (held[name] || []).shift();
      if (!waiter) throw new Error('nothing held for ' + name);
      settle(answer).then(waiter.resolve, waiter.reject);
    },
  };
  window.launcherBridge = {
    invoke(name, args) {
      calls.push({ name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const answer = answerFor(name);
      if (answer.hold) return new Promise((resolve, reject) => { (held[name] ||= []).push({ resolve, reject }); });
      return settle(answer);
    },
  };
}

// Opens the page with the bridge mocked and the page clock paused at T0; `storage` pre-fills local
// storage. Resolves with the page.
export async function openPage(state, answers = {}, { storage = {}, colorScheme = 'light' } = {}) {
  const page = await state.context.newPage();
  await page.emulateMedia({ colorScheme });
  await page.clock.install({ time: T0 - 60_000 });
  await page.clock.pauseAt(T0);
  await page.addInitScript(installMock, { ...structuredClone(BASE_ANSWERS), ...structuredClone(answers) });
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, storage);
  page.dialogs = [];
  page.on('dialog', (dialog) => {
    page.dialogs.push(dialog.message());
    dialog.accept();
  });
  await page.goto(state.host.url);
  return page;
}

// Waits (in real time, the page clock stays paused) until fn(arg) is truthy in the page.
export async function until(page, fn, arg, what = String(fn)) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export function untilText(page, selector, text) {
  return until(page, ([s, t]) => document.querySelector(s).textContent === t, [selector, text],
    `${selector} to read ${text}`).catch(async (error) => {
    error.message += ` (it reads ${JSON.stringify(await page.textContent(selector))})`;
    throw error;
  });
}

export function untilVisible(page, selector) {
  return until(page, (s) => {
    const element = document.querySelector(s);
    return element && element.offsetParent !== null;
  }, selector, `${selector} to be visible`);
}

export function calls(page, name) {
  return page.evaluate((n) => window.__mock.argsOf(n), name);
}

// Lets the page's pending answers arrive: a few turns of the event loop with the clock paused.
export async function settled(page) {
  for (let i = 0; i < 3; ++i) await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, name) });
}

export function texts(page, selector) {
  return page.$$eval(selector, (elements) => elements.map((element) => element.textContent));
}

export function classes(page, selector) {
  return page.$$eval(selector, (elements) => elements.map((element) => element.className));
}
