// Tabs, the phone, manifest and log panels and the update button, with the bridge mocked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  suite, openPage, until, untilText, untilVisible, calls, settled, screenshot, texts, classes,
} from './support.mjs';

const state = suite({ before, after });

const release = (page, name, answer) =>
  page.evaluate(([n, a]) => window.__mock.release(n, a), [name, answer]);
const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => window.__mock.set(n, a), [name, answer]);
const count = (page, name) => page.evaluate((n) => window.__mock.count(n), name);

const PEERS = [
  { id: '111', name: 'studio-mac', os: 'macOS', note: '', alias: '', local: true },
  { id: '222', name: 'draw-pc', os: 'Windows', note: '', alias: '三楼绘图机', local: false },
];
const qr = (tag) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8" data-for="${tag}"><rect width="8" height="8" fill="#fff"/><rect x="2" y="2" width="4" height="4"/></svg>`;

test('other tabs hide every view, the list view included; a failed app_info leaves the version empty', async () => {
  const page = await openPage(state, { restore_session: { value: 'alice' }, app_info: { error: 'x' } });
  await untilVisible(page, '#list-view');
  for (const [tab, panel] of [['mobile', '#mobile'], ['manifest', '#manifest'], ['log', '#debug']]) {
    await page.click(`#tab-${tab}`);
    assert.equal(await page.getAttribute('body', 'data-tab'), tab);
    assert.equal(await page.isVisible(panel), true, panel);
    for (const view of ['#boot-view', '#login-view', '#list-view']) {
      assert.equal(await page.isVisible(view), false, `${view} under ${tab}`);
    }
    assert.deepEqual(await page.$$eval('.tab.on', (tabs) => tabs.map((t) => t.id)), [`tab-${tab}`]);
  }
  await page.click('#tab-main');
  assert.equal(await page.isVisible('#list-view'), true);
  assert.equal(await page.textContent('#ver'), '');
  await page.close();
});

test('the phone panel before a login: the server code, no machine to choose', async () => {
  const page = await openPage(state, { mobile_qr: { value: qr('server') } });
  await untilVisible(page, '#login-view');
  await page.click('#tab-mobile');
  // The releases address is a setting of the build.
  const releases = await page.textContent('#releases');
  if (process.env.LAUNCHER_RELEASES_URL) assert.equal(releases, process.env.LAUNCHER_RELEASES_URL);
  assert.match(releases, /^https?:\/\/\S+$/);
  await until(page, () => document.querySelector('#qr-setup svg') !== null);
  assert.deepEqual(await calls(page, 'mobile_qr'), [{ id: '' }]);
  assert.equal(await page.$$eval('#qr-peer option', (options) => options.length), 0);
  assert.equal(await page.isDisabled('#qr-show'), true);
  assert.equal(await page.textContent('#qr-msg'), '先在「电脑」页登录，这里才能选电脑。');
  await page.close();
});

test('the phone panel after a login: every machine, the selected one chosen; the connect code never stays', async () => {
  const page = await openPage(state, {
    restore_session: { value: 'alice' }, list_peers: { value: PEERS }, mobile_qr: { value: qr('any') },
  }, { storage: { selected: '222' }, colorScheme: 'dark' });
  await untilVisible(page, '#list-view');
  await until(page, () => document.querySelectorAll('#peers li').length === 2);
  await page.click('#tab-mobile');
  assert.deepEqual(await texts(page, '#qr-peer option'), ['studio-mac', '三楼绘图机']);
  assert.equal(await page.inputValue('#qr-peer'), '222');
  assert.equal(await page.textContent('#qr-msg'), '');
  await page.click('#qr-show');
  await until(page, () => document.querySelector('#qr-connect svg') !== null);
  assert.deepEqual((await calls(page, 'mobile_qr')).at(-1), { id: '222' });
  // White under the dark scheme too.
  assert.equal(await page.$eval('#qr-connect svg', (svg) => getComputedStyle(svg).backgroundColor), 'rgb(255, 255, 255)');
  assert.deepEqual(await page.$eval('#qr-connect svg', (svg) => [svg.clientWidth, svg.clientHeight]), [220, 220]);
  await screenshot(page, 'page-phone-dark.png');

  await page.selectOption('#qr-peer', '111');
  assert.equal(await page.$$eval('#qr-connect *', (nodes) => nodes.length), 0);
  await page.click('#qr-show');
  await until(page, () => document.querySelector('#qr-connect svg') !== null);
  await page.click('#tab-log');
  assert.equal(await page.$$eval('#qr-connect *', (nodes) => nodes.length), 0);

  // A code that arrives after the user left is not put on screen.
  await page.click('#tab-mobile');
  await setAnswer(page, 'mobile_qr', { hold: true });
  await page.click('#qr-show');
  await page.click('#tab-main');
  await release(page, 'mobile_qr', { value: qr('late') });
  await settled(page);
  assert.equal(await page.$$eval('#qr-connect *', (nodes) => nodes.length), 0);

  // A failing code empties the box.
  await setAnswer(page, 'mobile_qr', { error: '电脑 ID 不对' });
  await page.click('#tab-mobile');
  await settled(page);
  assert.equal(await page.$$eval('#qr-setup *', (nodes) => nodes.length), 0);
  await page.close();
});

test('the manifest: a heading at every change of group, plain-text cells, notes below their row', async () => {
  const items = [
    { group: '启动器', name: '登录状态文件', path: '/Users/a/state.json', state: '存在', note: '记着账号和令牌' },
    { group: '启动器', name: '临时文件', path: '/tmp/YrmRemoteSetup', state: '不存在', note: '' },
    { group: 'Kestrine 用户配置', name: 'Kestrine2.toml', path: '/Users/a/<b>x</b>', state: '存在（未改动）' },
    { group: '启动器', name: '界面缓存', path: '/Users/a/cache', state: '存在', note: '' },
  ];
  const page = await openPage(state, { get_manifest: { hold: true } });
  await page.click('#tab-manifest');
  assert.equal(await page.textContent('#mf-list'), '正在读取…');
  await release(page, 'get_manifest', { value: items });
  await until(page, () => document.querySelectorAll('#mf-list .mf-row').length === 4);
  assert.deepEqual(await classes(page, '#mf-list > *'),
    ['mf-group', 'mf-row', 'mf-row', 'mf-group', 'mf-row', 'mf-group', 'mf-row']);
  assert.deepEqual(await texts(page, '#mf-list .mf-group'), ['启动器', 'Kestrine 用户配置', '启动器']);
  assert.deepEqual(await page.$$eval('#mf-list .mf-row', (rows) => rows.map((row) =>
    Array.from(row.children, (cell) => [cell.className, cell.textContent]))), [
    [['mf-name', '登录状态文件'], ['mf-path', '/Users/a/state.json'], ['mf-state', '存在'], ['mf-note', '记着账号和令牌']],
    [['mf-name', '临时文件'], ['mf-path', '/tmp/YrmRemoteSetup'], ['mf-state', '不存在']],
    [['mf-name', 'Kestrine2.toml'], ['mf-path', '/Users/a/<b>x</b>'], ['mf-state', '存在（未改动）']],
    [['mf-name', '界面缓存'], ['mf-path', '/Users/a/cache'], ['mf-state', '存在']],
  ]);
  await screenshot(page, 'page-manifest.png');

  await setAnswer(page, 'get_manifest', { error: '读不到清单' });
  await page.click('#mf-refresh');
  await untilText(page, '#mf-list', '读不到清单');
  await page.close();
});

test('the clean-up button needs a second click within 8 s', async () => {
  const page = await openPage(state, { cleanup_all: { hold: true } });
  await page.click('#tab-manifest');
  await page.click('#mf-clean');
  assert.equal(await page.textContent('#mf-clean'), '再点一次确认清理');
  assert.equal(await page.textContent('#mf-msg'), '会弹一次权限确认；清理后启动器会关闭，下次打开需要重新安装和设置。');
  await page.clock.runFor(8000);
  assert.equal(await page.textContent('#mf-clean'), '一键清理');
  assert.equal(await page.textContent('#mf-msg'), '');
  assert.equal(await count(page, 'cleanup_all'), 0);

  await page.click('#mf-clean');
  await page.clock.runFor(7999);
  await page.click('#mf-clean');
  assert.equal(await count(page, 'cleanup_all'), 1);
  assert.equal(await page.textContent('#mf-clean'), '正在清理…');
  assert.equal(await page.isDisabled('#mf-clean'), true);
  assert.equal(await page.textContent('#mf-msg'), '请在弹出的窗口点「是」，清理需要一小会儿。');
  // The first arming's timer was stopped: it does not wipe the message.
  await page.clock.runFor(5000);
  assert.equal(await page.textContent('#mf-msg'), '请在弹出的窗口点「是」，清理需要一小会儿。');
  const loads = await count(page, 'get_manifest');
  await release(page, 'cleanup_all', { error: 'Mac 版暂不支持一键清理' });
  await untilText(page, '#mf-msg', 'Mac 版暂不支持一键清理');
  assert.equal(await page.textContent('#mf-clean'), '一键清理');
  assert.equal(await page.isDisabled('#mf-clean'), false);
  assert.equal(await count(page, 'get_manifest'), loads + 1);
  await page.close();
});

test('the log box follows new lines at its end and stays put when scrolled up', async () => {
  const lines = (n) => Array.from({ length: n }, (_, i) => `[+  ${(i / 10).toFixed(1)}s] 第 ${i + 1} 行`).join('\n');
  const page = await openPage(state, { get_log: { value: lines(80) } });
  await page.click('#tab-log');
  await untilText(page, '#dbg-log', lines(80));
  const atEnd = () => page.$eval('#dbg-log', (box) => box.scrollTop + box.clientHeight >= box.scrollHeight - 1);
  assert.equal(await atEnd(), true);
  await setAnswer(page, 'get_log', { value: lines(120) });
  await page.clock.runFor(1000);
  await untilText(page, '#dbg-log', lines(120));
  assert.equal(await atEnd(), true);
  await screenshot(page, 'page-log.png');

  await page.$eval('#dbg-log', (box) => { box.scrollTop = 100; });
  await setAnswer(page, 'get_log', { value: lines(160) });
  await page.clock.runFor(1000);
  await untilText(page, '#dbg-log', lines(160));
  assert.equal(await page.$eval('#dbg-log', (box) => box.scrollTop), 100);

  // A failed read keeps the text.
  await setAnswer(page, 'get_log', { error: 'x' });
  await page.clock.runFor(1000);
  await settled(page);
  assert.equal(await page.textContent('#dbg-log'), lines(160));
  await page.close();
});

test('diagnose, clear and copy', async () => {
  const page = await openPage(state, { get_log: { value: 'one' }, diagnose: { error: 'x' } });
  await page.click('#tab-log');
  await untilText(page, '#dbg-log', 'one');
  await setAnswer(page, 'get_log', { value: 'one\n===== 诊断开始 =====' });
  await page.click('#dbg-diag');
  await untilText(page, '#dbg-log', 'one\n===== 诊断开始 =====');
  assert.equal(await count(page, 'diagnose'), 1);

  await page.click('#dbg-copy');
  await untilText(page, '#dbg-copy', '已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'one\n===== 诊断开始 =====');
  await page.clock.runFor(1500);
  assert.equal(await page.textContent('#dbg-copy'), '复制');

  // No refresh follows a failed clear; a clear that works is shown at once.
  await setAnswer(page, 'clear_log', { error: 'x' });
  await setAnswer(page, 'get_log', { value: '' });
  const reads = await count(page, 'get_log');
  await page.click('#dbg-clear');
  await settled(page);
  assert.equal(await count(page, 'get_log'), reads);
  await setAnswer(page, 'clear_log', { value: null });
  await page.click('#dbg-clear');
  await untilText(page, '#dbg-log', '');
  await page.close();
});

test('the update button through its states', async () => {
  const page = await openPage(state, { check_update: { hold: true }, install_update: { hold: true } });
  // Disabled with its document text until the first check answers.
  assert.equal(await page.textContent('#update'), '检查更新');
  assert.equal(await page.isDisabled('#update'), true);
  await release(page, 'check_update', { error: '下载失败：连不上' });
  await untilText(page, '#update', '检查失败，点此重试');
  assert.equal(await page.getAttribute('#update', 'title'), '下载失败：连不上');
  assert.deepEqual(page.dialogs, [], 'an automatic check raises no alert');

  await page.click('#update');
  assert.equal(await page.textContent('#update'), '检查中…');
  assert.equal(await page.isDisabled('#update'), true);
  await release(page, 'check_update', { error: '更新信息校验不通过' });
  await untilText(page, '#update', '检查失败，点此重试');
  assert.deepEqual(page.dialogs, ['更新信息校验不通过']);

  await page.click('#update');
  await release(page, 'check_update', { value: { version: '0.3.24', newer: false } });
  await untilText(page, '#update', '已是最新');
  assert.equal(await page.getAttribute('#update', 'title'), '最新版本 0.3.24，点一下重新检查');

  // The 30-minute check finds a newer version; the text changes, the click now installs.
  await page.clock.fastForward(30 * 60 * 1000);
  await release(page, 'check_update', { value: { version: '0.4.0', newer: true } });
  await untilText(page, '#update', '更新到 0.4.0');
  assert.equal(await page.isDisabled('#update'), false);
  await page.click('#update');
  assert.equal(await page.textContent('#update'), '正在下载…');
  assert.equal(await page.isDisabled('#update'), true);
  const checks = await count(page, 'check_update');
  // A check that falls due during the installation is skipped.
  await page.clock.fastForward(30 * 60 * 1000);
  assert.equal(await count(page, 'check_update'), checks);
  await release(page, 'install_update', { error: '下载的文件不完整，请再试一次' });
  await untilText(page, '#update', '更新到 0.4.0');
  assert.equal(await page.isDisabled('#update'), false);
  assert.deepEqual(page.dialogs.at(-1), '下载的文件不完整，请再试一次');
  assert.equal(await count(page, 'install_update'), 1);
  await page.close();
});
