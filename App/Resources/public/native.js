/*
 * What the game asks of the app around it, through the bridge object window.Keelson:
 *   jsb.getConfig                   the build's record (platform code, API servers)
 *   OrientationPlugin.lockPortrait  the game is played upright
 *   KeelsonUpdater.current          the version of the bundle being played
 *   KeelsonUpdater.notifyAppReady   the bundle started fine (else the updater rolls it back)
 * Every call is optional: without the bridge, the plugin or the method (a browser, a
 * build without the updater) the game runs the same, and a failing call only leaves
 * a line in status.errors. What the calls learn goes into the status object.
 */
(function (root) {
  'use strict';

  // The version shown when no updater says otherwise: the bundle shipped in the app.
  const builtinVersion = 'builtin';

  function pluginMethod(keelson, pluginName, methodName) {
    const plugins = keelson && keelson.Plugins;
    const plugin = plugins && plugins[pluginName];
    return plugin && typeof plugin[methodName] === 'function' ? plugin[methodName].bind(plugin) : null;
  }

  // The call's answer, or null when there is no such method or the call failed.
  function call(keelson, status, pluginName, methodName) {
    const method = pluginMethod(keelson, pluginName, methodName);
    if (!method) return Promise.resolve(null);
    let answered;
    try {
      answered = Promise.resolve(method({}));
    } catch (error) {
      answered = Promise.reject(error);
    }
    return answered.then(
        (answer) => ({ answer: answer }),
        (error) => {
          const message = error && error.message !== undefined ? error.message : String(error);
          status.errors.push(pluginName + '.' + methodName + ': ' + message);
          return null;
        });
  }

  // "apiList" is one text of comma-separated server addresses.
  function countApiServers(apiList) {
    if (typeof apiList !== 'string') return 0;
    return apiList.split(',').filter((address) => address.trim() !== '').length;
  }

  function readConfig(keelson, status) {
    return call(keelson, status, 'jsb', 'getConfig').then((result) => {
      const config = result && result.answer;
      if (!config || typeof config !== 'object') return;
      status.configRead = true;
      status.platformCode = typeof config.platformCode === 'string' ? config.platformCode : '';
      status.apiServerCount = countApiServers(config.apiList);
    });
  }

  function lockPortrait(keelson, status) {
    return call(keelson, status, 'OrientationPlugin', 'lockPortrait').then((result) => {
      if (result) status.portraitLocked = true;
    });
  }

  function readVersion(keelson, status) {
    return call(keelson, status, 'KeelsonUpdater', 'current').then((result) => {
      const bundle = result && result.answer && result.answer.bundle;
      const version = bundle && (bundle.version || bundle.id);
      status.version = typeof version === 'string' && version !== '' ? version : builtinVersion;
    });
  }

  function notifyReady(keelson, status) {
    return call(keelson, status, 'KeelsonUpdater', 'notifyAppReady').then((result) => {
      if (result) status.readyNotified = true;
    });
  }

  // Starts every call at once; changed() runs after each one settled, and the promise
  // settles when all have (it never rejects). A call that never answers leaves its
  // part of the status as it was.
  function connect(keelson, status, changed) {
    const steps = [readConfig, lockPortrait, readVersion, notifyReady].map((step) =>
      step(keelson, status).then(() => {
        if (changed) changed(status);
      }));
    return Promise.all(steps).then(() => status);
  }

  const api = { connect: connect, countApiServers: countApiServers, builtinVersion: builtinVersion };

  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.GameNative = api;
})(this);
