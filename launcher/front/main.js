'use strict';

const DISPLAY_NAME = 'Tolvane';

// Every call to the launcher goes through the bridge's one invoke function.
function invoke(name, args) {
  return window.launcherBridge.invoke(name, args);
}

function $(id) {
  return document.getElementById(id);
}

// The bridge rejects with the command's plain text; anything else is shown as best we can.
function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

function asText(value) {
  return typeof value === 'string' ? value : '';
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Local storage may be unavailable (private mode, quota); the page then simply forgets.
const store = {
  get(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  },
  set(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* not remembered */ }
  },
};

// ---------------------------------------------------------------- views and tabs

const VIEWS = { boot: 'boot-view', login: 'login-view', list: 'list-view' };

function show(view) {
  for (const [name, id] of Object.entries(VIEWS)) {
    $(id).hidden = name !== view;
  }
}

const TABS = ['main', 'mobile', 'manifest', 'log'];

function setTab(name) {
  document.body.dataset.tab = name;
  for (const tab of TABS) {
    $('tab-' + tab).classList.toggle('on', tab === name);
  }
  if (name === 'mobile') {
    loadMobile();
  } else {
    // The connect code carries the access password: never leave it on screen.
    $('qr-connect').replaceChildren();
  }
  if (name === 'log') refreshLog();
  if (name === 'manifest') loadManifest();
}

// ---------------------------------------------------------------- start-up, preparation, login

const STEPS = [
  { label: '检查电脑', from: 0, to: 5, secs: 3 },
  { label: '安装 Kestrine', from: 5, to: 65, secs: 50 },
  { label: '启动服务', from: 65, to: 75, secs: 10 },
  { label: '写入服务器设置', from: 75, to: 90, secs: 15 },
  { label: '连接研究室服务器', from: 90, to: 100, secs: 6 },
];
// The install step gets no progress reports of its own, so its bar only creeps this far.
const INSTALL_CREEP_CAP = 12;

let prepared = false;
let preparing = false;
let phase = '正在启动…';
let waitStart = Date.now();
let step = 0;
let stepStart = Date.now();
let percent = 0;
let statusPoll = null;

function setPhase(text, reset) {
  phase = text;
  if (reset) waitStart = Date.now();
  renderWait();
}

function renderWait() {
  const secs = Math.floor((Date.now() - waitStart) / 1000);
  let text;
  if (preparing) {
    renderProgress();
    text = Math.round(percent) + '% · ' + phase + '（已用 ' + secs + ' 秒）';
  } else {
    text = phase + '（已等待 ' + secs + ' 秒）';
  }
  const slow = secs >= (preparing ? 90 : 15);
  if (!$('boot-view').hidden) {
    $('boot-text').textContent = text;
    $('boot-hint').hidden = !slow;
  }
  if (preparing) {
    $('prep-text').textContent = text;
    $('prep-hint').hidden = !slow;
  }
}

function setStep(n) {
  if (!Number.isInteger(n) || n < 0 || n >= STEPS.length || n === step) return;
  step = n;
  stepStart = Date.now();
}

// state: undefined while running, 'done' or 'fail' once the preparation has ended.
function renderProgress(state) {
  const current = STEPS[step];
  const ratio = Math.min((Date.now() - stepStart) / 1000 / current.secs, 0.95);
  let target = current.from + (current.to - current.from) * ratio;
  if (step === 1) target = Math.min(target, INSTALL_CREEP_CAP);
  percent = state === 'done' ? 100 : Math.max(percent, target);
  for (const box of document.querySelectorAll('.prep')) {
    box.querySelector('.bar-fill').style.width = Math.round(percent) + '%';
    const list = box.querySelector('.steps');
    list.hidden = false;
    list.replaceChildren(...STEPS.map((entry, i) => {
      const item = document.createElement('li');
      item.textContent = entry.label;
      let mark = '';
      if (state === 'done' || i < step) mark = 'ok';
      else if (i === step) mark = state === 'fail' ? 'bad' : 'now';
      if (mark) item.className = mark;
      return item;
    }));
  }
}

function pollStatus() {
  invoke('get_prepare_status').then((status) => {
    if (!status || typeof status !== 'object') return;
    setStep(status.step);
    const text = asText(status.text);
    if (text !== '' && text !== phase) setPhase(text);
  }, () => { /* skip this tick */ });
}

// Resolves true when the product is ready.
async function prepare() {
  preparing = true;
  prepared = false;
  step = 0;
  stepStart = Date.now();
  percent = 0;
  setPhase('正在准备…', true);
  const box = $('prep');
  box.hidden = false;
  box.className = 'prep';
  $('prep-retry').hidden = true;
  $('prep-hint').hidden = true;
  $('login-form').classList.add('wait');
  statusPoll = setInterval(pollStatus, 200);
  let failure = null;
  try {
    await invoke('prepare_kestrine');
  } catch (reason) {
    failure = { text: errorText(reason) };
  }
  clearInterval(statusPoll);
  statusPoll = null;
  preparing = false;
  $('login-form').classList.remove('wait');
  if (!failure) {
    prepared = true;
    box.classList.add('done');
    renderProgress('done');
    $('prep-text').textContent = '准备好了，请登录';
    $('prep-hint').hidden = true;
    setTimeout(() => { if (prepared) box.hidden = true; }, 2500);
    return true;
  }
  box.classList.add('fail');
  renderProgress('fail');
  $('prep-text').textContent = failure.text;
  $('prep-hint').hidden = false;
  $('prep-retry').hidden = false;
  if (!$('boot-view').hidden) await toLogin();
  return false;
}

async function startUp() {
  show('boot');
  setPhase('正在检查上次的登录…', true);
  let name = null;
  try {
    name = await invoke('restore_session');
  } catch (reason) {
    name = null;
  }
  if (name === null || name === undefined || name === '') {
    toLogin();
    prepare();
    return;
  }
  if (!(await prepare())) return;
  setPhase('正在核对这台电脑是否已绑定到你的账号…');
  let bound;
  try {
    bound = await invoke('check_bound');
  } catch (reason) {
    bound = undefined;
  }
  if (bound === false) {
    await invoke('logout').catch(() => {});
    await toLogin();
    $('login-error').textContent = '这台电脑现在不在你的账号下（可能被别的账号登录过），请重新登录一次，把它取回来';
    return;
  }
  await toList(String(name));
}

async function toLogin() {
  show('login');
  let name = '';
  try {
    name = asText(await invoke('saved_username'));
  } catch (reason) {
    name = '';
  }
  $('username').value = name;
  (name !== '' ? $('password') : $('username')).focus();
}

async function toList(name) {
  showPermCard();
  loadPlatform();
  $('who').textContent = name;
  const first = Array.from(name)[0];
  $('avatar').textContent = first ? first.toUpperCase() : DISPLAY_NAME.charAt(0);
  show('list');
  await setupKestrine();
  loadPeers();
}

async function checkedBound() {
  try {
    return (await invoke('check_bound')) === true;
  } catch (reason) {
    return false;
  }
}

async function submitLogin(event) {
  event.preventDefault();
  const button = $('login-btn');
  button.disabled = true;
  button.textContent = '登录中…';
  $('login-error').textContent = '';
  const credentials = { username: $('username').value, password: $('password').value };
  try {
    let name = await invoke('login', credentials);
    let bound = await checkedBound();
    // The account server binds this computer only at a login, so each new check follows a new login.
    for (let attempt = 1; attempt <= 2 && !bound; ++attempt) {
      button.textContent = '正在绑定这台电脑（' + attempt + '/2）…';
      await sleep(5000);
      name = await invoke('login', credentials);
      bound = await checkedBound();
    }
    $('password').value = '';
    await toList(asText(name));
    if (!bound) {
      $('list-error').textContent = '这台电脑还没有绑定到你的账号，别的电脑暂时看不到它。请退出重新登录一次。';
    }
  } catch (reason) {
    $('login-error').textContent = errorText(reason);
  } finally {
    button.disabled = false;
    button.textContent = '登录';
  }
}

async function boundWatch() {
  if ($('list-view').hidden || document.body.dataset.tab !== 'main') return;
  let bound;
  try {
    bound = await invoke('check_bound');
  } catch (reason) {
    return;
  }
  if (bound !== false) return;
  await invoke('logout').catch(() => {});
  await toLogin();
  $('login-error').textContent = '这台电脑被别的账号登录过了，请重新登录一次，把它取回来';
}

// ---------------------------------------------------------------- machine list, details, connect

let peerList = [];
let selectedId = store.get('selected') || '';
let permStamp = '';
let canStretch = false;

function peerName(peer) {
  for (const value of [peer.alias, peer.note, peer.name, peer.id]) {
    if (typeof value === 'string' && value !== '') return value;
  }
  return '';
}

function osBadge(os) {
  const text = asText(os).toLowerCase();
  if (text.includes('mac')) return 'Mac';
  if (text.includes('win')) return 'Win';
  if (text.includes('linux')) return 'Linux';
  return 'PC';
}

// The page's own fixed drawings: the only markup it builds itself.
const OS_ICONS = {
  Win: '<svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">' +
    '<rect x="3" y="3" width="8.4" height="8.4" rx="1.2"/><rect x="12.6" y="3" width="8.4" height="8.4" rx="1.2"/>' +
    '<rect x="3" y="12.6" width="8.4" height="8.4" rx="1.2"/><rect x="12.6" y="12.6" width="8.4" height="8.4" rx="1.2"/></svg>',
  Mac: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true"><path d="M9 9V6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6' +
    'a3 3 0 1 0 3 3V9"/></svg>',
  other: '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true"><rect x="3" y="4" width="18" height="12" rx="2"/>' +
    '<path d="M12 16v4M8 20h8"/></svg>',
};

function setOsIcon(element, os) {
  const badge = osBadge(os);
  element.innerHTML = OS_ICONS[badge === 'Win' || badge === 'Mac' ? badge : 'other'];
  element.dataset.os = badge;
  element.title = badge;
}

function selectedPeer() {
  return peerList.find((peer) => peer.id === selectedId);
}

async function showPermCard() {
  let mac = false;
  try {
    mac = (await invoke('is_mac')) === true;
  } catch (reason) {
    mac = false;
  }
  let stamp = '';
  try {
    stamp = asText(await invoke('perm_stamp'));
  } catch (reason) {
    stamp = '';
  }
  permStamp = stamp;
  $('mac-perm').hidden = !mac || store.get('macPerm') === permStamp;
}

function closePermCard() {
  store.set('macPerm', permStamp);
  $('mac-perm').hidden = true;
}

async function loadPlatform() {
  try {
    canStretch = (await invoke('can_stretch')) === true;
  } catch (reason) {
    canStretch = false;
  }
  renderMode();
}

let peersLoad = 0;

async function loadPeers() {
  const ticket = ++peersLoad;
  $('list-error').textContent = '';
  let list;
  try {
    list = await invoke('list_peers');
  } catch (reason) {
    if (ticket !== peersLoad) return;
    const text = errorText(reason);
    $('list-error').textContent = text;
    if (text.includes('重新登录')) toLogin();
    return;
  }
  if (ticket !== peersLoad) return;
  peerList = Array.isArray(list) ? list.filter((peer) => peer && typeof peer === 'object') : [];
  if (!peerList.some((peer) => peer.id === selectedId)) {
    // Not stored: the remembered choice comes back if the machine returns to the list.
    selectedId = peerList.length ? asText(peerList[0].id) : '';
  }
  renderPeers();
}

function renderPeers() {
  const list = $('peers');
  list.replaceChildren();
  $('empty').hidden = peerList.length !== 0;
  for (const peer of peerList) {
    const entry = document.createElement('li');
    entry.tabIndex = 0;
    entry.dataset.id = asText(peer.id);
    entry.title = '单击查看，双击连接';
    if (peer.id === selectedId) entry.classList.add('sel');
    const badge = document.createElement('span');
    badge.className = 'os';
    setOsIcon(badge, peer.os);
    const texts = document.createElement('div');
    texts.className = 'peer-texts';
    const name = document.createElement('div');
    name.className = 'peer-name';
    name.textContent = peerName(peer) + (peer.local === true ? '（本机）' : '');
    const sub = document.createElement('div');
    sub.className = 'peer-sub';
    sub.textContent = asText(peer.id);
    texts.append(name, sub);
    entry.append(badge, texts);
    entry.addEventListener('click', () => selectPeer(peer.id));
    // The two clicks of a double click rebuilt the list, so the busy mark goes on the entry now shown.
    entry.addEventListener('dblclick', () => connect(peer.id, shownEntry(peer.id) || entry));
    entry.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') connect(peer.id, entry);
    });
    list.append(entry);
  }
  renderDetail();
}

function shownEntry(id) {
  return Array.from($('peers').children).find((item) => item.dataset.id === id);
}

function selectPeer(id) {
  selectedId = id;
  store.set('selected', id);
  renderPeers();
}

function renderDetail() {
  const peer = selectedPeer();
  $('detail-empty').hidden = Boolean(peer);
  $('detail-body').hidden = !peer;
  if (!peer) return;
  const local = peer.local === true;
  setOsIcon($('d-os'), peer.os);
  const shown = peerName(peer);
  $('d-name').textContent = shown + (local ? '（本机）' : '');
  const parts = [];
  const host = asText(peer.name);
  if (host !== '' && host !== shown) parts.push('主机名 ' + host);
  parts.push('ID ' + asText(peer.id));
  $('d-sub').textContent = parts.join(' · ');
  $('d-connect').disabled = local;
  $('d-connect').textContent = local ? '这是本机，不用连接' : '连接';
  renderMode();
  cancelEdit();
}

function startEdit() {
  const peer = selectedPeer();
  if (!peer) return;
  $('d-input').value = asText(peer.alias);
  $('d-edit').hidden = false;
  $('d-rename').hidden = true;
  $('d-input').focus();
}

function cancelEdit() {
  $('d-edit').hidden = true;
  $('d-rename').hidden = false;
}

async function saveName() {
  const peer = selectedPeer();
  if (!peer || $('d-save').disabled) return;
  const id = peer.id;
  const alias = $('d-input').value.trim();
  $('d-save').disabled = true;
  $('list-error').textContent = '';
  try {
    await invoke('rename_peer', { id, alias });
    for (const entry of peerList) {
      if (entry.id === id) entry.alias = alias;
    }
    renderPeers();
  } catch (reason) {
    $('list-error').textContent = errorText(reason);
  } finally {
    $('d-save').disabled = false;
  }
}

function renderMode() {
  $('stretch').closest('label').hidden = !canStretch;
}

function setUpChoices() {
  for (const id of ['split', 'privacy']) {
    const stored = store.get(id);
    $(id).checked = stored === null ? true : stored === '1';
  }
  $('stretch').checked = store.get('stretch') !== '0';
  for (const id of ['split', 'privacy', 'stretch']) {
    $(id).addEventListener('change', () => store.set(id, $(id).checked ? '1' : '0'));
  }
  const route = store.get('node');
  $('node').value = route === 'relay' ? 'relay' : 'auto';
  $('node').addEventListener('change', () => store.set('node', $('node').value));
}

// Resolves true when the product's settings are in place.
async function setupKestrine() {
  $('status').textContent = '正在检查 Kestrine 设置…';
  try {
    await invoke('ensure_kestrine');
    $('status').textContent = '';
    return true;
  } catch (reason) {
    $('status').textContent = '';
    $('list-error').textContent = errorText(reason);
    return false;
  }
}

async function connect(id, element) {
  if (peerList.some((peer) => peer.id === id && peer.local === true)) return;
  element.classList.add('busy');
  $('list-error').textContent = '';
  try {
    if (!(await setupKestrine())) return;
    await invoke('connect', {
      id,
      relay: $('node').value === 'relay',
      stretch: canStretch && $('stretch').checked,
      rdp: false,
      split: $('split').checked,
      privacy: $('privacy').checked,
    });
  } catch (reason) {
    $('list-error').textContent = errorText(reason);
  } finally {
    setTimeout(() => element.classList.remove('busy'), 1500);
  }
}

async function switchAccount() {
  try {
    await invoke('logout');
  } catch (reason) {
    // The login may still be held somewhere: say so, rather than seem to ignore the click.
    window.alert('切换账号没有完成：' + errorText(reason));
    return;
  }
  await toLogin();
}

// ---------------------------------------------------------------- phone panel

function putQr(box, markup) {
  // The drawing is made by the launcher itself: the one kind of outside markup the page inserts.
  box.innerHTML = asText(markup);
}

function loadMobile() {
  const setup = $('qr-setup');
  invoke('mobile_qr', { id: '' }).then((markup) => putQr(setup, markup), () => setup.replaceChildren());
  const offered = $('list-view').hidden ? [] : peerList;
  const choice = $('qr-peer');
  choice.replaceChildren();
  for (const peer of offered) {
    const option = document.createElement('option');
    option.value = asText(peer.id);
    option.textContent = peerName(peer);
    if (peer.id === selectedId) option.selected = true;
    choice.append(option);
  }
  $('qr-show').disabled = offered.length === 0;
  $('qr-msg').textContent = offered.length ? '' : '先在「电脑」页登录，这里才能选电脑。';
  $('qr-connect').replaceChildren();
}

function showConnectQr() {
  const id = $('qr-peer').value;
  if (!id) return;
  const box = $('qr-connect');
  invoke('mobile_qr', { id }).then((markup) => {
    // The user may have moved on while the code was being made.
    if (document.body.dataset.tab === 'mobile' && $('qr-peer').value === id) putQr(box, markup);
  }, () => box.replaceChildren());
}

// ---------------------------------------------------------------- manifest panel

let manifestLoad = 0;

function textCell(className, text) {
  const cell = document.createElement('div');
  if (className) cell.className = className;
  cell.textContent = text;
  return cell;
}

async function loadManifest() {
  const ticket = ++manifestLoad;
  const box = $('mf-list');
  box.textContent = '正在读取…';
  let items;
  try {
    items = await invoke('get_manifest');
  } catch (reason) {
    if (ticket === manifestLoad) box.textContent = errorText(reason);
    return;
  }
  if (ticket !== manifestLoad) return;
  box.replaceChildren();
  let group = null;
  for (const item of Array.isArray(items) ? items : []) {
    if (!item || typeof item !== 'object') continue;
    const itemGroup = asText(item.group);
    if (group === null || itemGroup !== group) {
      box.append(textCell('mf-group', itemGroup));
      group = itemGroup;
    }
    const row = document.createElement('div');
    row.className = 'mf-row';
    row.append(textCell('mf-name', asText(item.name)), textCell('mf-path', asText(item.path)),
      textCell('mf-state', asText(item.state)));
    const note = asText(item.note);
    if (note !== '') row.append(textCell('mf-note', note));
    box.append(row);
  }
}

let cleanArmed = null;

async function cleanClicked() {
  const button = $('mf-clean');
  const message = $('mf-msg');
  if (cleanArmed === null) {
    button.textContent = '再点一次确认清理';
    message.textContent = '会弹一次权限确认；清理后启动器会关闭，下次打开需要重新安装和设置。';
    cleanArmed = setTimeout(() => {
      cleanArmed = null;
      button.textContent = '一键清理';
      message.textContent = '';
    }, 8000);
    return;
  }
  clearTimeout(cleanArmed);
  cleanArmed = null;
  button.disabled = true;
  button.textContent = '正在清理…';
  message.textContent = '请在弹出的窗口点「是」，清理需要一小会儿。';
  try {
    message.textContent = asText(await invoke('cleanup_all'));
  } catch (reason) {
    message.textContent = errorText(reason);
  }
  button.disabled = false;
  button.textContent = '一键清理';
  loadManifest();
}

// ---------------------------------------------------------------- log panel

// A box that is not displayed cannot tell where it is scrolled; it catches up when it is shown again.
let followPending = false;

function atLogEnd(box) {
  return box.scrollTop + box.clientHeight >= box.scrollHeight - 20;
}

async function refreshLog() {
  let text;
  try {
    text = await invoke('get_log');
  } catch (reason) {
    return;
  }
  text = asText(text);
  const box = $('dbg-log');
  const displayed = box.clientHeight > 0;
  if (text !== box.textContent) {
    const follow = !displayed || atLogEnd(box);
    box.textContent = text;
    if (follow) followPending = true;
  }
  if (displayed && followPending) {
    box.scrollTop = box.scrollHeight;
    followPending = false;
  }
}

async function diagnose() {
  await invoke('diagnose').catch(() => {});
  refreshLog();
}

async function clearLog() {
  try {
    await invoke('clear_log');
  } catch (reason) {
    return;
  }
  refreshLog();
}

let copyReset = null;

async function copyLog() {
  const button = $('dbg-copy');
  try {
    await navigator.clipboard.writeText($('dbg-log').textContent);
    button.textContent = '已复制';
  } catch (reason) {
    button.textContent = '请手动选中复制';
  }
  clearTimeout(copyReset);
  copyReset = setTimeout(() => { button.textContent = '复制'; }, 1500);
}

// ---------------------------------------------------------------- update button

let offered = null;
let updating = false;

async function checkUpdate(manual) {
  if (updating) return;
  const button = $('update');
  updating = true;
  button.disabled = true;
  if (manual) button.textContent = '检查中…';
  try {
    const check = await invoke('check_update');
    const version = asText(check && check.version);
    offered = check && check.newer === true ? version : null;
    button.textContent = offered !== null ? '更新到 ' + version : '已是最新';
    button.title = '最新版本 ' + version + '，点一下重新检查';
  } catch (reason) {
    offered = null;
    button.textContent = '检查失败，点此重试';
    button.title = errorText(reason);
    if (manual) window.alert(errorText(reason));
  }
  button.disabled = false;
  updating = false;
}

async function installUpdate() {
  const button = $('update');
  updating = true;
  button.disabled = true;
  button.textContent = '正在下载…';
  try {
    await invoke('install_update');
  } catch (reason) {
    window.alert(errorText(reason));
    button.textContent = '更新到 ' + offered;
  }
  button.disabled = false;
  updating = false;
}

function updateClicked() {
  if (updating) return;
  if (offered !== null) installUpdate();
  else checkUpdate(true);
}

// ---------------------------------------------------------------- wiring

for (const tab of TABS) {
  $('tab-' + tab).addEventListener('click', () => setTab(tab));
}
$('login-form').addEventListener('submit', submitLogin);
$('prep-retry').addEventListener('click', () => { prepare(); });
$('refresh-btn').addEventListener('click', () => { loadPeers(); });
$('logout-btn').addEventListener('click', switchAccount);
for (const pane of document.querySelectorAll('#mac-perm [data-pane]')) {
  pane.addEventListener('click', () => { invoke('open_privacy', { pane: pane.dataset.pane }).catch(() => {}); });
}
$('perm-done').addEventListener('click', () => {
  invoke('restart_mac_service').catch(() => {});
  closePermCard();
});
$('perm-skip').addEventListener('click', closePermCard);
$('d-rename').addEventListener('click', startEdit);
$('d-cancel').addEventListener('click', cancelEdit);
$('d-save').addEventListener('click', saveName);
$('d-input').addEventListener('keydown', (event) => {
  if (event.key === 'Enter') saveName();
  else if (event.key === 'Escape') cancelEdit();
});
$('d-connect').addEventListener('click', () => {
  const peer = selectedPeer();
  if (peer) connect(peer.id, $('d-connect'));
});
$('qr-show').addEventListener('click', showConnectQr);
$('qr-peer').addEventListener('change', () => $('qr-connect').replaceChildren());
$('mf-refresh').addEventListener('click', () => { loadManifest(); });
$('mf-clean').addEventListener('click', cleanClicked);
$('dbg-diag').addEventListener('click', diagnose);
$('dbg-clear').addEventListener('click', clearLog);
$('dbg-copy').addEventListener('click', copyLog);
$('update').addEventListener('click', updateClicked);
setUpChoices();

invoke('app_info').then(
  (text) => { $('ver').textContent = asText(text); },
  () => { /* the version text simply stays empty */ }
);

setInterval(renderWait, 500);
setInterval(refreshLog, 1000);
setInterval(boundWatch, 90 * 1000);
setInterval(() => checkUpdate(false), 30 * 60 * 1000);

startUp();
loadPlatform();
checkUpdate(false);
