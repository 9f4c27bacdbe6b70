// Start-up, preparation and login, with the bridge mocked and the page clock driven by the test.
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
const stepMarks = (page, box) => classes(page, `${box} .steps li`);
const fillWidth = (page, box) => page.$eval(`${box} .bar-fill`, (fill) => fill.style.width);

test('no saved login: the login view shows the progress without the form until the preparation ends', async () => {
  const page = await openPage(state, {
    prepare_kestrine: { hold: true },
    saved_username: { value: 'bob' },
  });
  await untilVisible(page, '#login-view');
  assert.equal(await page.isVisible('#boot-view'), false);
  assert.equal(await page.isVisible('#prep'), true);
  assert.equal(await page.isVisible('#login-form'), false);
  assert.equal(await page.textContent('#prep-text'), '0% · 正在准备…（已用 0 秒）');
  assert.deepEqual(await stepMarks(page, '#prep'), ['now', '', '', '', '']);
  assert.deepEqual(await texts(page, '#prep .steps li'),
    ['检查电脑', '安装 Kestrine', '启动服务', '写入服务器设置', '连接研究室服务器']);
  // The remembered user name is filled in and the password takes the focus.
  await until(page, () => document.getElementById('username').value === 'bob');
  await screenshot(page, 'page-login-preparing.png');

  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#prep-text'), '2% · 正在准备…（已用 1 秒）');
  await release(page, 'prepare_kestrine', { value: null });
  await untilText(page, '#prep-text', '准备好了，请登录');
  assert.equal(await page.isVisible('#login-form'), true);
  assert.deepEqual(await stepMarks(page, '#prep'), ['ok', 'ok', 'ok', 'ok', 'ok']);
  assert.equal(await fillWidth(page, '#prep'), '100%');
  assert.match(await page.getAttribute('#prep', 'class'), /\bdone\b/);
  await page.clock.runFor(2499);
  assert.equal(await page.isVisible('#prep'), true);
  await page.clock.runFor(1);
  assert.equal(await page.isVisible('#prep'), false);
  // The status poll stopped with the preparation.
  const polls = await count(page, 'get_prepare_status');
  await page.clock.runFor(1000);
  assert.equal(await count(page, 'get_prepare_status'), polls);
  await screenshot(page, 'page-login.png');
  await page.close();
});

test('a saved login with a failing preparation moves from the boot view to the login view with the error', async () => {
  const page = await openPage(state, {
    restore_session: { value: 'alice' },
    prepare_kestrine: { hold: true },
    get_prepare_status: { value: { text: '正在安装远程组件…', step: 1, files: [], total: 104 } },
  });
  await untilVisible(page, '#boot-view');
  await page.clock.runFor(400);
  // The boot view mirrors the preparation: its own bar, steps and text.
  await untilText(page, '#boot-text', '5% · 正在安装远程组件…（已用 0 秒）');
  assert.deepEqual(await stepMarks(page, '#boot-view .prep'), ['ok', 'now', '', '', '']);
  await screenshot(page, 'page-boot-preparing.png');

  await release(page, 'prepare_kestrine', { error: 'Kestrine 服务没有启动，请点重试；还不行请把「日志」发给管理员' });
  await untilVisible(page, '#login-view');
  assert.equal(await page.isVisible('#boot-view'), false);
  assert.equal(await page.textContent('#prep-text'), 'Kestrine 服务没有启动，请点重试；还不行请把「日志」发给管理员');
  assert.match(await page.getAttribute('#prep', 'class'), /\bfail\b/);
  assert.deepEqual(await stepMarks(page, '#prep'), ['ok', 'bad', '', '', '']);
  for (const id of ['#prep-hint', '#prep-retry', '#login-form']) assert.equal(await page.isVisible(id), true, id);
  assert.equal(await count(page, 'check_bound'), 0);
  const color = await page.$eval('#prep .bar-fill', (fill) => getComputedStyle(fill).backgroundColor);
  assert.equal(color, 'rgb(217, 48, 37)');
  await screenshot(page, 'page-login-failed.png');
  // In the smallest window the view scrolls: the logo's top and the login button are both reachable.
  await page.setViewportSize({ width: 760, height: 520 });
  const reach = await page.evaluate(() => {
    const view = document.getElementById('login-view');
    view.scrollTop = 0;
    const logoTop = view.querySelector('.logo').getBoundingClientRect().top;
    view.scrollTop = view.scrollHeight;
    return { logoTop, buttonBottom: document.getElementById('login-btn').getBoundingClientRect().bottom };
  });
  assert.ok(reach.logoTop >= 38, JSON.stringify(reach));
  assert.ok(reach.buttonBottom <= 520, JSON.stringify(reach));
  await page.evaluate(() => { document.getElementById('login-view').scrollTop = 0; });
  await screenshot(page, 'page-login-failed-minimum.png');
  await page.setViewportSize({ width: 940, height: 660 });

  // Retry starts afresh: the box loses its failure, the form hides, the bar starts at 0.
  await setAnswer(page, 'get_prepare_status', { value: { text: '', step: 0, files: [], total: 104 } });
  await page.click('#prep-retry');
  assert.equal(await page.getAttribute('#prep', 'class'), 'prep');
  assert.equal(await page.isVisible('#prep-retry'), false);
  assert.equal(await page.isVisible('#login-form'), false);
  assert.equal(await page.textContent('#prep-text'), '0% · 正在准备…（已用 0 秒）');
  assert.equal(await count(page, 'prepare_kestrine'), 2);
  await page.close();
});

test('the bar creeps within a step, waits at 12 % during the install and never moves back', async () => {
  const page = await openPage(state, { prepare_kestrine: { hold: true } });
  await untilVisible(page, '#login-view');
  await page.clock.fastForward(10_000);
  // Step 0 stops at 95 % of its way.
  await untilText(page, '#prep-text', '5% · 正在准备…（已用 10 秒）');
  await setAnswer(page, 'get_prepare_status', { value: { text: '正在安装…', step: 1, files: [], total: 104 } });
  await page.clock.runFor(200);
  await settled(page);
  await page.clock.runFor(300);
  await untilText(page, '#prep-text', '5% · 正在安装…（已用 10 秒）');
  await page.clock.fastForward(60_000);
  await untilText(page, '#prep-text', '12% · 正在安装…（已用 70 秒）');
  await page.clock.fastForward(19_000);
  assert.equal(await page.isVisible('#prep-hint'), false);
  await page.clock.runFor(1000);
  // Slow only from 90 s while preparing.
  await untilText(page, '#prep-text', '12% · 正在安装…（已用 90 秒）');
  assert.equal(await page.isVisible('#prep-hint'), true);

  await setAnswer(page, 'get_prepare_status', { value: { text: '', step: 3, files: [], total: 104 } });
  await page.clock.runFor(200);
  await settled(page);
  await page.clock.fastForward(15_000);
  await untilText(page, '#prep-text', '89% · 正在安装…（已用 105 秒）');
  // A lower step is taken, yet the bar keeps its value; a step of 5 or more is ignored.
  await setAnswer(page, 'get_prepare_status', { value: { text: '', step: 0, files: [], total: 104 } });
  await page.clock.runFor(1000);
  await untilText(page, '#prep-text', '89% · 正在安装…（已用 106 秒）');
  assert.deepEqual(await stepMarks(page, '#prep'), ['now', '', '', '', '']);
  await setAnswer(page, 'get_prepare_status', { value: { text: '', step: 7, files: [], total: 104 } });
  await page.clock.runFor(1000);
  assert.deepEqual(await stepMarks(page, '#prep'), ['now', '', '', '', '']);
  await page.close();
});

test('waiting 15 s for the saved login shows the boot hint', async () => {
  const page = await openPage(state, { restore_session: { hold: true } });
  await untilVisible(page, '#boot-view');
  await page.clock.runFor(14_500);
  assert.equal(await page.textContent('#boot-text'), '正在检查上次的登录…（已等待 14 秒）');
  assert.equal(await page.isVisible('#boot-hint'), false);
  await page.clock.runFor(500);
  assert.equal(await page.isVisible('#boot-hint'), true);
  await screenshot(page, 'page-boot.png');
  await page.close();
});

test('a saved login: the bound check decides between the list and the login view', async (t) => {
  const cases = [
    { name: 'bound', bound: { value: true }, view: '#list-view' },
    { name: 'check failed', bound: { error: '连不上服务器' }, view: '#list-view' },
    { name: 'not bound', bound: { value: false }, view: '#login-view',
      error: '这台电脑现在不在你的账号下（可能被别的账号登录过），请重新登录一次，把它取回来' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage(state, { restore_session: { value: 'alice' }, check_bound: c.bound });
      await untilVisible(page, c.view);
      if (c.error) {
        await untilText(page, '#login-error', c.error);
        assert.equal(await count(page, 'logout'), 1);
        assert.equal(await count(page, 'list_peers'), 0);
      } else {
        await untilText(page, '#who', 'alice');
        assert.equal(await page.textContent('#avatar'), 'A');
        await until(page, () => window.__mock.count('list_peers') === 1);
        assert.equal(await count(page, 'logout'), 0);
      }
      await page.close();
    });
  }
});

test('a login that never binds retries twice, 5 s apart, then lists with the not-bound text', async () => {
  const page = await openPage(state, {
    check_bound: { value: false },
    login: [{ value: 'alice' }, { value: 'alice' }, { value: 'Alice' }],
  });
  await untilVisible(page, '#login-form');
  await page.fill('#username', ' alice ');
  await page.fill('#password', 'secret');
  await page.click('#login-btn');
  await untilText(page, '#login-btn', '正在绑定这台电脑（1/2）…');
  assert.equal(await page.isDisabled('#login-btn'), true);
  assert.equal(await count(page, 'login'), 1);
  await page.clock.runFor(4999);
  assert.equal(await count(page, 'login'), 1);
  await page.clock.runFor(1);
  await untilText(page, '#login-btn', '正在绑定这台电脑（2/2）…');
  await page.clock.runFor(5000);
  await untilVisible(page, '#list-view');
  await untilText(page, '#list-error', '这台电脑还没有绑定到你的账号，别的电脑暂时看不到它。请退出重新登录一次。');
  // Exactly as typed, three times; the last name returned is the one shown.
  assert.deepEqual(await calls(page, 'login'), Array(3).fill({ username: ' alice ', password: 'secret' }));
  assert.equal(await count(page, 'check_bound'), 3);
  assert.equal(await page.textContent('#who'), 'Alice');
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(await page.textContent('#login-btn'), '登录');
  assert.equal(await page.isDisabled('#login-btn'), false);
  await page.close();
});

test('a failing login keeps the password and shows the error', async () => {
  const page = await openPage(state, { login: { error: '用户名或密码错误' } });
  await untilVisible(page, '#login-form');
  await page.fill('#username', 'alice');
  await page.fill('#password', 'wrong');
  await page.press('#password', 'Enter');
  await untilText(page, '#login-error', '用户名或密码错误');
  assert.equal(await page.inputValue('#password'), 'wrong');
  assert.equal(await page.textContent('#login-btn'), '登录');
  assert.equal(await page.isVisible('#login-view'), true);
  assert.equal(await count(page, 'check_bound'), 0);
  await page.close();
});

test('the bound watch sends the list view back to the login view when the computer was taken', async () => {
  const page = await openPage(state, { restore_session: { value: 'alice' }, saved_username: { value: 'alice' } });
  await untilVisible(page, '#list-view');
  await until(page, () => window.__mock.count('list_peers') === 1);
  const before = await count(page, 'check_bound');
  // Not while another tab is shown.
  await page.click('#tab-log');
  await page.clock.fastForward(90_000);
  assert.equal(await count(page, 'check_bound'), before);
  await page.click('#tab-main');
  await setAnswer(page, 'check_bound', { error: '连不上服务器' });
  await page.clock.fastForward(90_000);
  assert.equal(await count(page, 'check_bound'), before + 1);
  await settled(page);
  assert.equal(await page.isVisible('#list-view'), true);
  await setAnswer(page, 'check_bound', { value: false });
  await page.clock.fastForward(90_000);
  await untilText(page, '#login-error', '这台电脑被别的账号登录过了，请重新登录一次，把它取回来');
  assert.equal(await page.isVisible('#login-view'), true);
  assert.equal(await count(page, 'logout'), 1);
  // The remembered name is filled in and the password takes the focus.
  assert.equal(await page.inputValue('#username'), 'alice');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  await page.close();
});
