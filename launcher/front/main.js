'use strict';

// Every call to the launcher goes through the bridge's one invoke function.
function invoke(name, args) {
  return window.launcherBridge.invoke(name, args);
}

function $(id) {
  return document.getElementById(id);
}

const VIEWS = { boot: 'boot-view', login: 'login-view', list: 'list-view' };

function show(view) {
  for (const [name, id] of Object.entries(VIEWS)) {
    $(id).hidden = name !== view;
  }
}

const TABS = ['main', 'mobile', 'manifest', 'log'];
// Filled in by the panels' own code; each takes no arguments.
const panelHooks = { loadMobile: null, refreshLog: null, loadManifest: null };

function setTab(name) {
  document.body.dataset.tab = name;
  for (const tab of TABS) {
    $('tab-' + tab).classList.toggle('on', tab === name);
  }
  if (name === 'mobile') {
    if (panelHooks.loadMobile) panelHooks.loadMobile();
  } else {
    // The connect code carries the access password: never leave it on screen.
    $('qr-connect').replaceChildren();
  }
  if (name === 'log' && panelHooks.refreshLog) panelHooks.refreshLog();
  if (name === 'manifest' && panelHooks.loadManifest) panelHooks.loadManifest();
}

for (const tab of TABS) {
  $('tab-' + tab).addEventListener('click', () => setTab(tab));
}

invoke('app_info').then(
  (text) => { $('ver').textContent = text; },
  () => { /* the version text simply stays empty */ }
);

show('boot');
