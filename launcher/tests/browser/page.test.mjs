// The launcher page in headless Chromium, served with the real commands by the loopback test host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const hostBinary = process.env.LAUNCHER_TEST_HOST;
const screenshotDir = process.env.LAUNCHER_SCREENSHOT_DIR || tmpdir();

let host;
let entryUrl;
let context;
let page;
const scratch = mkdtempSync(join(tmpdir(), 'launcher-browser-'));

before(async () => {
  assert.ok(hostBinary, 'LAUNCHER_TEST_HOST must name the test host program');
  host = spawn(hostBinary, ['--root', join(scratch, 'root')], { stdio: ['pipe', 'pipe', 'inherit'] });
  entryUrl = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: host.stdout });
    lines.once('line', resolve);
    host.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
  });
  context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 940, height: 660 },
  });
  page = context.pages()[0] || await context.newPage();
});

after(async () => {
  if (context) await context.close();
  if (host) {
    host.stdin.end();
    await new Promise((resolve) => host.once('exit', resolve));
  }
  rmSync(scratch, { recursive: true, force: true });
});

test('the page loads from the test host and shows the version from app_info', async () => {
  await page.goto(entryUrl);
  await page.waitForFunction(() => document.getElementById('ver').textContent !== '');
  assert.equal(await page.textContent('#ver'), 'v0.3.24 · 编译于 2026-12-14 13:17');
  assert.equal(await page.title(), 'Tolvane');
  assert.equal(await page.isVisible('#boot-view'), true);
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, 'page-boot.png') });
});

test('commands answer through the bridge, failures reject with the plain text', async () => {
  const answers = await page.evaluate(async () => {
    const bridge = window.launcherBridge;
    const outcome = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    return {
      status: await outcome(bridge.invoke('get_prepare_status')),
      user: await outcome(bridge.invoke('saved_username')),
      logout: await outcome(bridge.invoke('logout')),
      unknown: await outcome(bridge.invoke('App_info')),
      missing: await outcome(bridge.invoke('open_privacy', {})),
      mistyped: await outcome(bridge.invoke('connect', { id: '1', relay: 'yes', stretch: true, rdp: false,
        split: true, privacy: true })),
      pending: await outcome(bridge.invoke('list_peers')),
    };
  });
  assert.deepEqual(answers.status, { value: { text: '', step: 0, files: [], total: 104 } });
  assert.deepEqual(answers.user, { value: '' });
  assert.deepEqual(answers.logout, { value: null });
  assert.deepEqual(answers.unknown, { error: '未知的命令：App_info' });
  assert.deepEqual(answers.missing, { error: '命令 open_privacy 缺少参数 pane' });
  assert.deepEqual(answers.mistyped, { error: '命令 connect 的参数 relay 应为布尔值' });
  assert.deepEqual(answers.pending, { error: '该功能暂不可用：list_peers' });
});

test('tabs select their panel and hide every view', async () => {
  for (const [tab, panel] of [['mobile', '#mobile'], ['manifest', '#manifest'], ['log', '#debug']]) {
    await page.click(`#tab-${tab}`);
    assert.equal(await page.getAttribute('body', 'data-tab'), tab);
    assert.equal(await page.isVisible(panel), true, panel);
    for (const view of ['#boot-view', '#login-view', '#list-view']) {
      assert.equal(await page.isVisible(view), false, `${view} under ${tab}`);
    }
    assert.deepEqual(await page.$$eval('.tab.on', (tabs) => tabs.map((t) => t.id)), [`tab-${tab}`]);
  }
  // Even the list view, whose own rule lays it out as a row, stays hidden under another tab.
  await page.evaluate(() => { document.getElementById('list-view').hidden = false; });
  assert.equal(await page.isVisible('#list-view'), false);
  await page.screenshot({ path: join(screenshotDir, 'page-log-tab.png') });
  await page.click('#tab-main');
  assert.equal(await page.isVisible('#list-view'), true);
  assert.equal(await page.isVisible('#debug'), false);
});

test('another origin cannot call the commands', async () => {
  const other = await context.newPage();
  await other.goto('about:blank');
  const status = await other.evaluate(async (url) => {
    try {
      const reply = await fetch(url, { method: 'POST', body: '{"cmd":"app_info"}' });
      return reply.status;
    } catch (error) {
      return 'blocked';
    }
  }, new URL('/__bridge/invoke', entryUrl).href);
  assert.notEqual(status, 200);
  await other.close();
});
