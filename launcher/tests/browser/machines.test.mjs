// The machine list, the detail column, rename, connect and the permission card, with the bridge mocked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  suite, openPage, until, untilText, untilVisible, calls, settled, screenshot, texts,
} from './support.mjs';

const state = suite({ before, after });

const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => window.__mock.set(n, a), [name, answer]);
const count = (page, name) => page.evaluate((n) => window.__mock.count(n), name);

const PEERS = [
  { id: '111', name: 'studio-mac', os: 'macOS 14', note: '', alias: '', local: true },
  { id: '222', name: 'draw-pc', os: 'Windows 11', note: '', alias: '三楼绘图机', local: false },
  { id: '333', name: 'build', os: 'Linux', note: 'CI box', alias: '', local: false },
  // "mac" wins over "win"; the host name equals the shown name, so the sub-line omits it.
  { id: '444', name: 'darwin-box', os: 'mac (win compatible)', note: '', alias: '', local: false },
  { id: '555', name: '<img src=x onerror="window.__owned=1">', os: '', note: '', alias: '', local: false },
];

// Opens the page already logged in, on the list view, with the machines loaded.
async function listPage(answers = {}, options = {}) {
  const page = await openPage(state, {
    restore_session: { value: 'alice' }, list_peers: { value: PEERS }, ...answers,
  }, options);
  await untilVisible(page, '#list-view');
  await until(page, () => window.__mock.count('list_peers') > 0 && document.getElementById('status').textContent === '');
  await settled(page);
  return page;
}

const entry = (n) => `#peers li:nth-child(${n})`;

test('a list with the local machine: badges, names, the local entry cannot connect', async () => {
  const page = await listPage({}, { storage: { selected: '111' } });
  assert.deepEqual(await texts(page, '#peers .peer-name'),
    ['studio-mac（本机）', '三楼绘图机', 'CI box', 'darwin-box', '<img src=x onerror="window.__owned=1">']);
  assert.deepEqual(await texts(page, '#peers .peer-sub'), ['111', '222', '333', '444', '555']);
  assert.deepEqual(await page.$$eval('#peers .os', (badges) => badges.map((b) => b.dataset.os)),
    ['Mac', 'Win', 'Linux', 'Mac', 'PC']);
  assert.equal(await page.$$eval('#peers li', (items) => items.every((li) => li.tabIndex === 0 && li.title === '单击查看，双击连接')), true);
  // Names from the server are text, never markup.
  assert.equal(await page.$$eval('#peers img', (images) => images.length), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.getAttribute(entry(1), 'class'), 'sel');
  assert.equal(await page.textContent('#d-name'), 'studio-mac（本机）');
  assert.equal(await page.textContent('#d-sub'), 'ID 111');
  assert.equal(await page.textContent('#d-connect'), '这是本机，不用连接');
  assert.equal(await page.isDisabled('#d-connect'), true);
  assert.equal(await page.textContent('#status'), '');
  await screenshot(page, 'page-list.png');

  const ensureBefore = await count(page, 'ensure_kestrine');
  await page.dblclick(entry(1));
  await page.focus(entry(1));
  await page.keyboard.press('Enter');
  await settled(page);
  assert.equal(await page.getAttribute(entry(1), 'class'), 'sel');
  assert.equal(await count(page, 'ensure_kestrine'), ensureBefore);
  assert.equal(await count(page, 'connect'), 0);

  await page.click(entry(2));
  assert.equal(await page.evaluate(() => localStorage.getItem('selected')), '222');
  assert.equal(await page.textContent('#d-name'), '三楼绘图机');
  assert.equal(await page.textContent('#d-sub'), '主机名 draw-pc · ID 222');
  assert.equal(await page.$eval('#d-os', (badge) => badge.dataset.os), 'Win');
  assert.equal(await page.textContent('#d-connect'), '连接');
  await page.click(entry(4));
  assert.equal(await page.textContent('#d-sub'), 'ID 444');
  await page.emulateMedia({ colorScheme: 'dark' });
  await screenshot(page, 'page-list-dark.png');
  await page.close();
});

test('a stale stored selection falls back to the first machine without storing it; an empty list says so', async () => {
  const page = await listPage({}, { storage: { selected: 'gone' } });
  assert.equal(await page.textContent('#d-name'), 'studio-mac（本机）');
  assert.equal(await page.evaluate(() => localStorage.getItem('selected')), 'gone');

  await setAnswer(page, 'list_peers', { value: [] });
  await page.click('#refresh-btn');
  await untilVisible(page, '#empty');
  assert.equal(await page.$$eval('#peers li', (items) => items.length), 0);
  assert.equal(await page.isVisible('#detail-empty'), true);
  assert.equal(await page.textContent('#detail-empty'), '请在左边选一台电脑');
  assert.equal(await page.isVisible('#detail-body'), false);
  await page.close();
});

test('a list error is shown over the old list; an expired login goes to the login view', async () => {
  const page = await listPage();
  await setAnswer(page, 'list_peers', { error: '获取电脑列表失败' });
  await page.click('#refresh-btn');
  await untilText(page, '#list-error', '获取电脑列表失败');
  assert.equal(await page.$$eval('#peers li', (items) => items.length), PEERS.length);
  assert.equal(await page.isVisible('#list-view'), true);

  await setAnswer(page, 'list_peers', { error: '登录已过期，请重新登录' });
  await page.click('#refresh-btn');
  await untilVisible(page, '#login-view');
  await page.close();
});

test('rename: saved trimmed, a blank name falls back, a failure keeps the editor open', async () => {
  const page = await listPage({}, { storage: { selected: '333' } });
  await page.click('#d-rename');
  assert.equal(await page.isVisible('#d-edit'), true);
  assert.equal(await page.isVisible('#d-rename'), false);
  assert.equal(await page.inputValue('#d-input'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'd-input');
  assert.equal(await page.getAttribute('#d-input', 'maxlength'), '40');
  await page.fill('#d-input', '  编译机  ');
  await page.press('#d-input', 'Enter');
  await untilText(page, '#d-name', '编译机');
  assert.deepEqual(await calls(page, 'rename_peer'), [{ id: '333', alias: '编译机' }]);
  assert.equal(await page.isVisible('#d-edit'), false);
  assert.equal(await page.textContent(entry(3) + ' .peer-name'), '编译机');

  // Spaces only remove the name: the note shows again.
  await page.click('#d-rename');
  assert.equal(await page.inputValue('#d-input'), '编译机');
  await page.fill('#d-input', '   ');
  await page.click('#d-save');
  await untilText(page, '#d-name', 'CI box');
  assert.deepEqual((await calls(page, 'rename_peer'))[1], { id: '333', alias: '' });

  await setAnswer(page, 'rename_peer', { error: '名字太长了，请控制在 40 个字以内' });
  await page.click('#d-rename');
  await page.fill('#d-input', '新名字');
  await page.click('#d-save');
  await untilText(page, '#list-error', '名字太长了，请控制在 40 个字以内');
  assert.equal(await page.isVisible('#d-edit'), true);
  assert.equal(await page.inputValue('#d-input'), '新名字');
  assert.equal(await page.isDisabled('#d-save'), false);
  assert.equal(await page.textContent('#d-name'), 'CI box');
  await page.press('#d-input', 'Escape');
  assert.equal(await page.isVisible('#d-edit'), false);
  await page.close();
});

test('connect sends the options of the detail column; failures are shown and the busy mark goes after 1.5 s', async () => {
  const page = await listPage({}, { storage: { selected: '222', node: 'relay', split: '0' } });
  assert.equal(await page.isChecked('#split'), false);
  assert.equal(await page.isChecked('#privacy'), true);
  assert.equal(await page.inputValue('#node'), 'relay');
  await page.uncheck('#stretch');
  assert.equal(await page.evaluate(() => localStorage.getItem('stretch')), '0');

  await setAnswer(page, 'connect', { error: '连接失败：Kestrine 没有响应' });
  await page.dblclick(entry(2));
  await untilText(page, '#list-error', '连接失败：Kestrine 没有响应');
  assert.deepEqual(await calls(page, 'connect'),
    [{ id: '222', relay: true, stretch: false, rdp: false, split: false, privacy: true }]);
  assert.match(await page.getAttribute(entry(2), 'class'), /\bbusy\b/);
  await page.clock.runFor(1499);
  assert.match(await page.getAttribute(entry(2), 'class'), /\bbusy\b/);
  await page.clock.runFor(1);
  assert.equal(await page.getAttribute(entry(2), 'class'), 'sel');

  // A failing set-up check stops before connect; its text is shown.
  await setAnswer(page, 'ensure_kestrine', { error: '没有找到 Kestrine，请先安装官方 Kestrine 客户端' });
  await page.focus(entry(3));
  await page.keyboard.press('Enter');
  await untilText(page, '#list-error', '没有找到 Kestrine，请先安装官方 Kestrine 客户端');
  assert.equal(await count(page, 'connect'), 1);
  assert.match(await page.getAttribute(entry(3), 'class'), /\bbusy\b/);
  await page.clock.runFor(1500);
  assert.doesNotMatch(await page.getAttribute(entry(3), 'class'), /\bbusy\b/);

  // The choices survive a reload; the connect button sends them.
  await setAnswer(page, 'ensure_kestrine', { value: false });
  await page.reload();
  await untilVisible(page, '#list-view');
  await until(page, () => window.__mock.count('list_peers') > 0 && document.getElementById('d-name').textContent !== '');
  await page.selectOption('#node', 'auto');
  await page.click('#d-connect');
  await until(page, () => window.__mock.count('connect') === 1);
  assert.deepEqual(await calls(page, 'connect'),
    [{ id: '222', relay: false, stretch: false, rdp: false, split: false, privacy: true }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('node')), 'auto');
  await page.close();
});

test('the stretch box is offered only when the product can stretch', async (t) => {
  for (const [name, answer, shown] of [['can', { value: true }, true], ['cannot', { value: false }, false],
    ['fails', { error: 'x' }, false]]) {
    await t.test(name, async () => {
      const page = await listPage({ can_stretch: answer }, { storage: { selected: '222' } });
      assert.equal(await page.isVisible('label:has(#stretch)'), shown);
      await page.click('#d-connect');
      await until(page, () => window.__mock.count('connect') === 1);
      assert.equal((await calls(page, 'connect'))[0].stretch, shown);
      await page.close();
    });
  }
});

test('the permission card shows on a Mac until answered for the current stamp', async () => {
  const page = await listPage({ is_mac: { value: true }, perm_stamp: { value: '1700000000' } });
  await untilVisible(page, '#mac-perm');
  await screenshot(page, 'page-list-perm.png');
  for (const pane of ['screen', 'access', 'input']) await page.click(`#mac-perm [data-pane="${pane}"]`);
  assert.deepEqual(await calls(page, 'open_privacy'), [{ pane: 'screen' }, { pane: 'access' }, { pane: 'input' }]);
  assert.equal(await page.isVisible('#mac-perm'), true);
  await page.click('#perm-done');
  assert.equal(await page.isVisible('#mac-perm'), false);
  assert.equal(await count(page, 'restart_mac_service'), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem('macPerm')), '1700000000');

  await page.reload();
  await untilVisible(page, '#list-view');
  await until(page, () => window.__mock.count('perm_stamp') === 1);
  await settled(page);
  assert.equal(await page.isVisible('#mac-perm'), false);

  // A new installation changes the stamp: the card is back; "跳过" closes it too.
  await setAnswer(page, 'perm_stamp', { value: '1800000000' });
  await page.click('#logout-btn');
  await untilVisible(page, '#login-view');
  await page.fill('#username', 'alice');
  await page.fill('#password', 'pw');
  await page.click('#login-btn');
  await untilVisible(page, '#mac-perm');
  await page.click('#perm-skip');
  assert.equal(await page.isVisible('#mac-perm'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('macPerm')), '1800000000');
  await page.close();
});

test('not a Mac: no permission card', async () => {
  const page = await listPage({ is_mac: { error: 'x' } });
  await until(page, () => window.__mock.count('perm_stamp') === 1);
  await settled(page);
  assert.equal(await page.isVisible('#mac-perm'), false);
  await page.close();
});

test('account switch: logs out and asks for the login; a failed logout stays on the list and says why', async () => {
  const page = await listPage({ logout: { error: 'Kestrine 配置写入失败：disk full' } });
  await page.click('#logout-btn');
  await until(page, () => window.__mock.count('logout') === 1);
  await settled(page);
  assert.equal(await page.isVisible('#list-view'), true);
  assert.deepEqual(page.dialogs, ['切换账号没有完成：Kestrine 配置写入失败：disk full']);
  await setAnswer(page, 'logout', { value: null });
  await page.click('#logout-btn');
  await untilVisible(page, '#login-view');
  assert.equal(await count(page, 'logout'), 2);
  assert.equal(page.dialogs.length, 1);
  await page.close();
});

// The tallest detail column: the permission card above a machine's details.
for (const [width, height, name] of [[760, 520, 'minimum'], [940, 660, 'default']]) {
  test(`at the ${name} window size the whole detail column can be scrolled into view`, async () => {
    const page = await listPage({ is_mac: { value: true }, perm_stamp: { value: '1700000000' } },
      { storage: { selected: '222' } });
    await page.setViewportSize({ width, height });
    await untilVisible(page, '#mac-perm');
    const detail = await page.evaluate(() => {
      const column = document.querySelector('.detail');
      column.scrollTop = 0;
      const tabs = document.getElementById('tabs').getBoundingClientRect();
      const card = document.getElementById('mac-perm').getBoundingClientRect();
      const title = document.querySelector('#mac-perm b').getBoundingClientRect();
      return {
        overflows: column.scrollHeight > column.clientHeight,
        tabsBottom: tabs.bottom, cardTop: card.top, titleTop: title.top,
        columnTop: column.getBoundingClientRect().top,
      };
    });
    // Scrolled to its top, the card begins inside the column, its title below the tab bar.
    assert.ok(detail.cardTop >= detail.columnTop, JSON.stringify(detail));
    assert.ok(detail.titleTop >= detail.tabsBottom, JSON.stringify(detail));
    await screenshot(page, `page-list-${name}.png`);
    // And scrolled to its end, the connect button and the hint below it are reachable.
    const bottom = await page.evaluate(() => {
      const column = document.querySelector('.detail');
      column.scrollTop = column.scrollHeight;
      return document.querySelector('#detail-body > p.muted').getBoundingClientRect().bottom <= window.innerHeight;
    });
    assert.ok(bottom);
    if (name === 'minimum') assert.ok(detail.overflows, 'the card and details overflow the smallest window');
    await page.close();
  });
}
