// The launcher page in headless Chromium, served with the real commands by the loopback test host.
// Commands still being written answer "not available"; the checks here hold either way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, until, untilVisible, screenshot } from './support.mjs';

let page;
const state = suite({ before, after }, async ({ context }) => {
  page = context.pages()[0] || await context.newPage();
  page.dialogs = [];
  page.on('dialog', (dialog) => {
    page.dialogs.push(dialog.message());
    dialog.accept();
  });
});

test('a fresh machine: the version, the login view with the preparation, then the form', async () => {
  await page.goto(state.host.url);
  await until(page, () => document.getElementById('ver').textContent !== '');
  // The time this launcher was built, not a fixed date.
  assert.match(await page.textContent('#ver'), /^v0\.3\.24 · 编译于 \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  assert.equal(await page.title(), 'Tolvane');
  // Nothing is saved under the fresh root, so there is no login to restore.
  await untilVisible(page, '#login-view');
  assert.equal(await page.isVisible('#boot-view'), false);
  assert.equal(await page.$$eval('#prep .steps li', (items) => items.length), 5);
  // The preparation ends one way or the other, and the form comes back.
  await page.waitForSelector('#login-form:not(.wait)', { timeout: 20_000 });
  assert.equal(await page.isVisible('#login-form'), true);
  const box = await page.getAttribute('#prep', 'class');
  if (/\bfail\b/.test(box)) {
    assert.notEqual(await page.textContent('#prep-text'), '');
    assert.equal(await page.isVisible('#prep-retry'), true);
  }
  await screenshot(page, 'real-login.png');
});

test('commands answer through the bridge, failures reject with the plain text', async () => {
  const answers = await page.evaluate(async () => {
    const bridge = window.launcherBridge;
    const outcome = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    return {
      status: await outcome(bridge.invoke('get_prepare_status')),
      user: await outcome(bridge.invoke('saved_username')),
      unknown: await outcome(bridge.invoke('App_info')),
      missing: await outcome(bridge.invoke('open_privacy', {})),
      mistyped: await outcome(bridge.invoke('connect', { id: '1', relay: 'yes', stretch: true, rdp: false,
        split: true, privacy: true })),
    };
  });
  assert.deepEqual(Object.keys(answers.status.value), ['text', 'step', 'files', 'total']);
  assert.equal(answers.status.value.total, 104);
  assert.deepEqual(answers.user, { value: '' });
  assert.deepEqual(answers.unknown, { error: '未知的命令：App_info' });
  assert.deepEqual(answers.missing, { error: '命令 open_privacy 缺少参数 pane' });
  assert.deepEqual(answers.mistyped, { error: '命令 connect 的参数 relay 应为布尔值' });
});

test('the update button leaves its checking state and only a manual check alerts', async () => {
  await page.waitForSelector('#update:not([disabled])', { timeout: 20_000 });
  const text = await page.textContent('#update');
  assert.ok(['已是最新', '检查失败，点此重试'].includes(text) || text.startsWith('更新到 '), text);
  assert.deepEqual(page.dialogs, []);
});

test('the log panel shows the launcher log, and clearing it empties the box', async () => {
  await page.click('#tab-log');
  await until(page, () => document.getElementById('dbg-log').textContent.includes('启动器 v0.3.24'));
  assert.match(await page.textContent('#dbg-log'), /^\[\+ *\d+\.\ds\] /);
  await screenshot(page, 'real-log.png');
  await page.click('#dbg-clear');
  await until(page, () => !document.getElementById('dbg-log').textContent.includes('启动器 v0.3.24'));
});

test('the phone panel before a login offers no machine; the manifest panel settles', async () => {
  await page.click('#tab-mobile');
  assert.equal(await page.isDisabled('#qr-show'), true);
  assert.equal(await page.textContent('#qr-msg'), '先在「电脑」页登录，这里才能选电脑。');
  await page.click('#tab-manifest');
  await until(page, () => document.getElementById('mf-list').textContent !== '正在读取…');
  for (const view of ['#boot-view', '#login-view', '#list-view']) assert.equal(await page.isVisible(view), false);
  await page.click('#tab-main');
  assert.equal(await page.isVisible('#login-view'), true);
});

test('another origin cannot call the commands', async () => {
  const other = await state.context.newPage();
  await other.goto('about:blank');
  const status = await other.evaluate(async (url) => {
    try {
      const reply = await fetch(url, { method: 'POST', body: '{"cmd":"app_info"}' });
      return reply.status;
    } catch (error) {
      return 'blocked';
    }
  }, new URL('/__bridge/invoke', state.host.url).href);
  assert.notEqual(status, 200);
  await other.close();
});
