// The sample game's calls into the app (App/Resources/public/native.js), made through
// the real native-bridge.js in a stub page, answered the way native code answers: the
// build's record from jsb, the portrait lock, the updater's bundle and ready signal,
// and the game going on alone when plugins are missing, fail or never answer.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

import { openPage } from './fake-page.mjs';

const nativeSource = readFileSync(new URL('../../App/Resources/public/native.js', import.meta.url), 'utf8');
const buildRecord = readFileSync(new URL('../../App/jsb-config.json', import.meta.url), 'utf8');

const plugins = {
  jsb: [['getConfig', 'promise']],
  OrientationPlugin: [['lockPortrait', 'promise'], ['unlockLandscape', 'promise']],
  KeelsonUpdater: [['current', 'promise'], ['notifyAppReady', 'promise'], ['getBuiltinVersion', 'promise']],
};

function freshStatus() {
  return { configRead: false, platformCode: null, apiServerCount: 0, portraitLocked: false, version: null,
           readyNotified: false, errors: [] };
}

// A page with the named plugins' scripts and native.js loaded after them, as the
// app's page has them; connect() starts the game's calls.
function gamePage(pluginNames) {
  const page = openPage();
  for (const name of pluginNames) page.native.injectPlugin(name, plugins[name]);
  page.run(nativeSource);
  const status = freshStatus();
  const changes = [];
  return {
    page,
    status,
    changes,
    connect: () => page.window.GameNative.connect(page.keelson, status, () => changes.push({ ...status })),
    call(pluginId, methodName) {
      return page.posted.find((body) => body.pluginId === pluginId && body.methodName === methodName);
    },
    answer(pluginId, methodName, payload) {
      page.native.answer(this.call(pluginId, methodName).callbackId, payload, { pluginId, methodName });
    },
    reject(pluginId, methodName, payload) {
      page.native.reject(this.call(pluginId, methodName).callbackId, payload, { pluginId, methodName });
    },
  };
}

const bundleAnswer = (version) =>
  JSON.stringify({ bundle: { id: 'AB12CD34EF', version, downloaded: '2026-01-01T00:00:00.000Z', checksum: 'c0ffee',
                             status: 'pending' }, native: '1.0.0' });

describe('the game in the app', () => {
  it('asks each plugin once, with empty options, and records every answer', async () => {
    const game = gamePage(Object.keys(plugins));
    const connected = game.connect();

    const calls = game.page.posted.filter((body) => body.type === 'message');
    assert.deepEqual(calls.map(({ pluginId, methodName, options }) => [pluginId, methodName, options]), [
      ['jsb', 'getConfig', {}],
      ['OrientationPlugin', 'lockPortrait', {}],
      ['KeelsonUpdater', 'current', {}],
      ['KeelsonUpdater', 'notifyAppReady', {}],
    ]);

    game.answer('jsb', 'getConfig', buildRecord);
    game.answer('OrientationPlugin', 'lockPortrait', 'undefined');
    game.answer('KeelsonUpdater', 'current', bundleAnswer('2.4.1'));
    game.answer('KeelsonUpdater', 'notifyAppReady', bundleAnswer('2.4.1'));
    const status = await connected;

    const record = JSON.parse(buildRecord);
    assert.deepEqual({ ...status }, {
      configRead: true,
      platformCode: record.platformCode,
      apiServerCount: record.apiList.split(',').length,
      portraitLocked: true,
      version: '2.4.1',
      readyNotified: true,
      errors: [],
    });
    assert.equal(status.apiServerCount, 10);
    assert.equal(game.changes.length, 4, 'the page hears of each answer');
  });

  it('shows the bundle id when the updater gives no version name, "builtin" when it gives neither', async () => {
    const cases = [
      { answer: bundleAnswer(''), version: 'AB12CD34EF' },
      { answer: JSON.stringify({ bundle: { id: 'builtin', version: 'builtin' } }), version: 'builtin' },
      { answer: JSON.stringify({ native: '1.0.0' }), version: 'builtin' },
      { answer: 'undefined', version: 'builtin' },
    ];
    for (const { answer, version } of cases) {
      const game = gamePage(['KeelsonUpdater']);
      const connected = game.connect();
      game.answer('KeelsonUpdater', 'current', answer);
      game.answer('KeelsonUpdater', 'notifyAppReady', 'undefined');
      assert.equal((await connected).version, version, answer);
    }
  });
});

describe('the game on its own', () => {
  it('runs without the bridge or any plugin, as the shipped bundle', async () => {
    for (const keelson of [undefined, null, {}, { Plugins: {} }]) {
      const page = openPage();
      page.run(nativeSource);
      const status = freshStatus();
      await page.window.GameNative.connect(keelson, status);
      assert.deepEqual({ ...status }, { ...freshStatus(), version: 'builtin' }, JSON.stringify(keelson));
    }
  });

  it('goes on when a plugin lacks a method, rejects or throws while calling', async () => {
    const game = gamePage(['jsb', 'OrientationPlugin']);
    // An updater of another build: no "current", and a ready call that cannot be posted.
    game.page.keelson.Plugins.KeelsonUpdater = {
      notifyAppReady() { throw new Error('no message handler'); },
    };
    const connected = game.connect();
    assert.equal(game.call('KeelsonUpdater', 'current'), undefined);

    game.reject('jsb', 'getConfig', JSON.stringify({ message: 'not today', errorMessage: 'not today' }));
    game.answer('OrientationPlugin', 'lockPortrait', 'undefined');
    const status = await connected;

    assert.equal(status.configRead, false);
    assert.equal(status.portraitLocked, true);
    assert.equal(status.version, 'builtin');
    assert.equal(status.readyNotified, false);
    assert.deepEqual([...status.errors].sort(),
                     ['KeelsonUpdater.notifyAppReady: no message handler', 'jsb.getConfig: not today']);
  });

  it('shows what has come while one call never answers', () => {
    const game = gamePage(['jsb', 'KeelsonUpdater']);
    game.connect();
    game.answer('KeelsonUpdater', 'current', bundleAnswer('3.0.0'));
    return new Promise(setImmediate).then(() => {
      assert.equal(game.status.version, '3.0.0');
      assert.equal(game.status.configRead, false);
      assert.ok(game.changes.some((seen) => seen.version === '3.0.0'));
    });
  });

  it('counts the API servers of the record\'s comma-separated list', () => {
    const { countApiServers } = (() => {
      const page = openPage();
      page.run(nativeSource);
      return page.window.GameNative;
    })();
    const cases = [['', 0], ['https://a.example', 1], ['https://a.example,https://b.example', 2],
                   ['https://a.example,,https://b.example,', 2], [undefined, 0], [42, 0]];
    for (const [apiList, count] of cases) assert.equal(countApiServers(apiList), count, String(apiList));
  });
});
