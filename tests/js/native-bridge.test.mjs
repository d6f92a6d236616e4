// native-bridge.js in a stub page: the bodies it posts, how native answers, events and
// log lines reach the page, page-error reports, console forwarding and the two
// prompt-channel patches (document.cookie, fetch/XMLHttpRequest relay).

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { localUrl, openPage, plain } from './fake-page.mjs';

const messages = (page) => page.posted.filter((body) => body.type === 'message');

describe('calls', () => {
  it('posts message bodies with the plugin, method, options and a fresh callback id', () => {
    const page = openPage();
    page.keelson.nativePromise('Device', 'getInfo', { detailed: true });
    page.keelson.nativePromise('Device', 'getInfo');
    page.keelson.nativeCallback('Motion', 'watch', undefined, () => {});
    page.keelson.nativeCallback('Console', 'log', { level: 'log', message: 'x' });

    const bodies = messages(page);
    assert.deepEqual(bodies.map(({ callbackId, ...rest }) => rest), [
      { type: 'message', pluginId: 'Device', methodName: 'getInfo', options: { detailed: true } },
      { type: 'message', pluginId: 'Device', methodName: 'getInfo', options: {} },
      { type: 'message', pluginId: 'Motion', methodName: 'watch', options: {} },
      { type: 'message', pluginId: 'Console', methodName: 'log', options: { level: 'log', message: 'x' } },
    ]);
    const ids = bodies.map((body) => body.callbackId);
    assert.equal(new Set(ids).size, ids.length);
    // Native code puts the id between single quotes in its answer scripts.
    for (const id of ids) assert.match(id, /^[\w.-]+$/);
  });

  it('serves the methods of the plugin scripts injected after it', async () => {
    const page = openPage();
    page.native.injectPlugin('Device', [['getInfo', 'promise'], ['watch', 'callback'], ['vibrate', 'none']]);
    const device = page.keelson.Plugins.Device;

    const info = device.getInfo({ detailed: true });
    const getInfo = page.lastPosted();
    const updates = [];
    device.watch({}, (data) => updates.push(plain(data)));
    const watch = page.lastPosted();
    device.vibrate();
    device.removeAllListeners();

    assert.deepEqual(messages(page).map((body) => [body.pluginId, body.methodName, body.options]), [
      ['Device', 'getInfo', { detailed: true }],
      ['Device', 'watch', {}],
      ['Device', 'vibrate', {}],
      ['Device', 'removeAllListeners', {}],
    ]);
    page.native.answer(getInfo.callbackId, '{"model":"desk"}');
    assert.deepEqual(plain(await info), { model: 'desk' });
    page.native.answer(watch.callbackId, '{"x":1}', { save: true });
    assert.deepEqual(updates, [{ x: 1 }]);
  });

  it('resolves a promise call with the answer data, undefined when there is none', async () => {
    const page = openPage();
    const withData = page.keelson.nativePromise('Device', 'getInfo');
    const withDataId = page.lastPosted().callbackId;
    const withoutData = page.keelson.nativePromise('Device', 'reset');
    const withoutDataId = page.lastPosted().callbackId;

    page.native.answer(withoutDataId, 'undefined');
    page.native.answer(withDataId, '{"model":"desk","cores":[1,2]}');
    assert.deepEqual(plain(await withData), { model: 'desk', cores: [1, 2] });
    assert.equal(await withoutData, undefined);
  });

  it('rejects a promise call with an Error carrying message, errorMessage, code and data', async () => {
    const cases = [
      { payload: '{"message":"No file","errorMessage":"No file","code":"OS-1","data":{"path":"/x"}}',
        expected: { message: 'No file', errorMessage: 'No file', code: 'OS-1', data: { path: '/x' } } },
      { payload: '{"message":"Denied","errorMessage":"Denied"}',
        expected: { message: 'Denied', errorMessage: 'Denied', code: undefined, data: undefined } },
      // What native code sends when the error could not be rendered.
      { payload: '{}', expected: { message: '', errorMessage: '', code: undefined, data: undefined } },
    ];
    for (const { payload, expected } of cases) {
      const page = openPage();
      const call = page.keelson.nativePromise('Filesystem', 'readFile');
      page.native.reject(page.lastPosted().callbackId, payload);
      const error = await call.then(() => assert.fail('resolved'), (rejection) => rejection);
      assert.equal(Object.prototype.toString.call(error), '[object Error]', payload);
      const { message, errorMessage, code, data } = error;
      assert.deepEqual(plain({ message, errorMessage, code, data }), expected, payload);
    }
  });

  it('answers a callback call as often as native keeps it, then drops it', () => {
    const page = openPage();
    const answers = [];
    page.keelson.nativeCallback('Motion', 'watch', {}, (data, error) => answers.push({ data: plain(data), error }));
    const id = page.lastPosted().callbackId;

    page.native.answer(id, '{"n":1}', { save: true });
    page.native.answer(id, '{"n":2}', { save: true });
    page.native.reject(id, '{"message":"Sensor lost","errorMessage":"Sensor lost","code":"GONE"}');
    page.native.answer(id, '{"n":3}', { save: true });

    assert.equal(answers.length, 3);
    assert.deepEqual(answers.slice(0, 2), [{ data: { n: 1 }, error: undefined }, { data: { n: 2 }, error: undefined }]);
    assert.equal(answers[2].data, null);
    assert.equal(answers[2].error.message, 'Sensor lost');
    assert.equal(answers[2].error.code, 'GONE');
  });

  it('drops a kept callback call at its first answer without save', () => {
    const page = openPage();
    const answers = [];
    page.keelson.nativeCallback('Motion', 'watch', {}, (data) => answers.push(plain(data)));
    const id = page.lastPosted().callbackId;

    page.native.answer(id, '1', { save: true });
    page.native.answer(id, '2');
    page.native.answer(id, '3', { save: true });
    assert.deepEqual(answers, [1, 2]);
  });

  it('ignores answers for unknown callback ids, calls made without a callback and malformed answers', () => {
    const page = openPage();
    const answers = [];
    page.keelson.nativeCallback('Device', 'vibrate', {});
    assert.doesNotThrow(() => page.native.answer(page.lastPosted().callbackId, '{}'));
    page.keelson.nativeCallback('Motion', 'watch', {}, (data) => answers.push(data));
    assert.doesNotThrow(() => page.native.answer('404-unknown', '{"n":1}', { save: true }));
    assert.doesNotThrow(() => page.native.reject('404-unknown', '{"message":"x"}'));
    assert.doesNotThrow(() => page.keelson.fromNative(undefined));
    assert.doesNotThrow(() => page.keelson.fromNative('text'));
    assert.deepEqual(answers, []);
  });

  it('keeps the answer script from throwing when the page callback throws, and rethrows later', () => {
    const page = openPage();
    const failure = new Error('page bug');
    page.keelson.nativeCallback('Motion', 'watch', {}, () => { throw failure; });
    assert.doesNotThrow(() => page.native.answer(page.lastPosted().callbackId, '1', { save: true }));
    assert.equal(page.timers.length, 1);
    assert.throws(page.timers[0], (thrown) => thrown === failure);
  });
});

describe('listeners', () => {
  it('posts addListener as a kept call whose answers reach the callback', () => {
    const page = openPage();
    const events = [];
    page.keelson.addListener('Network', 'statusChange', (data) => events.push(plain(data)));
    const add = page.lastPosted();
    assert.equal(add.pluginId, 'Network');
    assert.equal(add.methodName, 'addListener');
    assert.deepEqual(add.options, { eventName: 'statusChange' });

    page.native.answer(add.callbackId, '{"connected":false}', { save: true });
    page.native.answer(add.callbackId, '{"connected":true}', { save: true });
    assert.deepEqual(events, [{ connected: false }, { connected: true }]);
  });

  it('removes through the handle: removeListener names the event and the listener id', async () => {
    for (const removeVia of ['awaited handle', 'returned promise']) {
      const page = openPage();
      const events = [];
      const listening = page.keelson.addListener('Network', 'statusChange', (data) => events.push(plain(data)));
      const add = page.lastPosted();
      const handle = removeVia === 'awaited handle' ? await listening : listening;

      await handle.remove();
      const remove = page.lastPosted();
      assert.equal(remove.pluginId, 'Network', removeVia);
      assert.equal(remove.methodName, 'removeListener', removeVia);
      assert.deepEqual(remove.options, { eventName: 'statusChange', callbackId: add.callbackId }, removeVia);
      assert.notEqual(remove.callbackId, add.callbackId, removeVia);

      // An event already on its way no longer reaches the page; a second remove posts nothing.
      page.native.answer(add.callbackId, '{"connected":true}', { save: true });
      await handle.remove();
      assert.deepEqual(events, [], removeVia);
      assert.equal(messages(page).length, 2, removeVia);
    }
  });
});

describe('native to page', () => {
  it('dispatches events on window, document or a named element, with data as detail and members', () => {
    const cases = [
      { target: 'window', data: undefined, on: (page) => page.window },
      { target: 'document', data: '{"url":"game://level/2","type":"deep-link"}', on: (page) => page.window.document },
      { target: '#hud', data: '[1,2]', on: (page) => page.window.document.hud },
    ];
    for (const { target, data, on } of cases) {
      const page = openPage();
      const seen = [];
      on(page).addEventListener('appEvent', (event) => seen.push(event));
      page.native.triggerEvent('appEvent', target, data);

      assert.equal(seen.length, 1, target);
      const [event] = seen;
      assert.equal(event.type, 'appEvent', target);
      assert.deepEqual(plain(event.detail), data === undefined ? null : JSON.parse(data), target);
      if (target === 'document') {
        // Members are copied onto the event unless the event has them already.
        assert.equal(event.url, 'game://level/2');
        assert.equal(event.detail.type, 'deep-link');
      }
    }
  });

  it('dispatches nothing and does not throw for targets that name no element', () => {
    const page = openPage();
    for (const target of ['#missing', 'div > [broken']) {
      assert.doesNotThrow(() => page.native.triggerEvent('appEvent', target, '{}'), target);
    }
  });

  it('runs plugin-scoped scripts with the plugin, or with undefined for an unknown id', () => {
    const page = openPage();
    page.native.injectPlugin('Device', [['getInfo', 'promise']]);
    page.run('window.seen = [];');
    page.native.withPlugin('Device', 'window.seen.push(typeof plugin.getInfo);');
    page.native.withPlugin('Nothing', 'window.seen.push(plugin);');
    assert.deepEqual(plain(page.window.seen), ['function', undefined]);
    assert.equal(page.written.at(-1).level, 'error');
  });

  it('writes log lines at their level, unknown levels as log, without sending them back', () => {
    const page = openPage({ logging: true });
    page.native.logJs('update found', 'info');
    page.native.logJs('download failed', 'error');
    page.native.logJs('odd', 'verbose');
    assert.deepEqual(page.written.map(({ level, args }) => [level, ...args]), [
      ['info', 'update found'], ['error', 'download failed'], ['log', 'odd'],
    ]);
    assert.deepEqual(messages(page), []);
  });
});

describe('page errors', () => {
  it('reports uncaught errors as js.error bodies', () => {
    const page = openPage();
    const event = new Event('error');
    Object.assign(event, { message: 'ReferenceError: foo', filename: `${localUrl}/main.js`, lineno: 12, colno: 7 });
    page.window.dispatchEvent(event);
    assert.deepEqual(page.lastPosted(), {
      type: 'js.error',
      error: { message: 'ReferenceError: foo', url: `${localUrl}/main.js`, line: 12, col: 7 },
    });
  });

  it('reports unhandled rejections with the reason', () => {
    const page = openPage();
    const reasons = [
      [page.run('new Error("boom")'), 'Unhandled promise rejection: boom'],
      ['plain text', 'Unhandled promise rejection: plain text'],
    ];
    for (const [reason, message] of reasons) {
      const event = new Event('unhandledrejection');
      event.reason = reason;
      page.window.dispatchEvent(event);
      assert.deepEqual(page.lastPosted(), {
        type: 'js.error', error: { message, url: `${localUrl}/index.html`, line: 0, col: 0 },
      });
    }
  });
});

describe('console forwarding', () => {
  it('writes each console call and sends it to the Console plugin when logging is enabled', () => {
    const page = openPage({ logging: true });
    const levels = ['log', 'info', 'warn', 'error', 'debug', 'trace'];
    for (const level of levels) page.window.console[level]('score', { points: 3 }, 7);

    assert.deepEqual(page.written.map(({ level, args }) => [level, plain(args)]),
      levels.map((level) => [level, ['score', { points: 3 }, 7]]));
    assert.deepEqual(messages(page).map((body) => [body.pluginId, body.methodName, body.options]),
      levels.map((level) => ['Console', 'log', { level, message: 'score {"points":3} 7' }]));
  });

  it('turns values without a JSON form into text', () => {
    const page = openPage({ logging: true });
    page.run('const loop = {}; loop.self = loop; console.log(loop, new Error("bad"), undefined, null);');
    assert.equal(page.lastPosted().options.message, '[object Object] Error: bad undefined null');
  });

  it('only writes what is logged while a line is being forwarded', () => {
    const page = openPage({ logging: true, onPost: () => page.window.console.warn('engine noise') });
    page.window.console.log('hello');
    assert.deepEqual(page.written.map(({ level, args }) => [level, ...args]), [['log', 'hello'], ['warn', 'engine noise']]);
    assert.deepEqual(messages(page).map((body) => body.options.message), ['hello']);
  });

  it('keeps working when native code cannot be reached', () => {
    const page = openPage({ logging: true });
    delete page.window.webkit;
    assert.doesNotThrow(() => page.window.console.error('still shown'));
    assert.deepEqual(page.written.at(-1).args, ['still shown']);
  });

  it('leaves the console alone when logging is disabled', () => {
    const page = openPage({ logging: false });
    for (const [level, write] of Object.entries(page.consoleBeforeBridge)) {
      assert.equal(page.window.console[level], write, level);
    }
    page.window.console.log('quiet');
    assert.deepEqual(page.posted, []);
  });
});

describe('document.cookie through the prompt channel', () => {
  const cookiesOn = { 'KeelsonCookies.isEnabled': 'true', 'KeelsonCookies.get': 'session=abc; theme=dark' };

  it('asks whether the cookie patch is enabled and leaves the engine cookie when it is not', () => {
    for (const answer of ['false', null, 'TRUE']) {
      const page = openPage({ promptAnswers: { 'KeelsonCookies.isEnabled': answer } });
      assert.deepEqual(page.prompts[0], { type: 'KeelsonCookies.isEnabled' }, String(answer));
      page.window.document.cookie = 'a=1';
      assert.equal(page.window.document.cookie, 'engine-cookie=1', String(answer));
      assert.deepEqual(page.window.document.engineCookieWrites, ['a=1'], String(answer));
      assert.equal(page.prompts.filter((p) => p.type.startsWith('KeelsonCookies.')).length, 1);
    }
  });

  it('reads document.cookie with a KeelsonCookies.get request', () => {
    const page = openPage({ promptAnswers: cookiesOn });
    assert.equal(page.window.document.cookie, 'session=abc; theme=dark');
    assert.deepEqual(page.prompts.at(-1), { type: 'KeelsonCookies.get' });
  });

  it('reads an unanswered request as no cookies', () => {
    const page = openPage({ promptAnswers: { 'KeelsonCookies.isEnabled': 'true' } });
    assert.equal(page.window.document.cookie, '');
  });

  it('writes document.cookie with a KeelsonCookies.set request for the page origin', () => {
    const cases = [
      { href: `${localUrl}/index.html`, domain: localUrl },
      { href: 'https://dev.example.com/game/index.html', domain: 'https://dev.example.com/game/index.html' },
    ];
    for (const { href, domain } of cases) {
      const page = openPage({ promptAnswers: cookiesOn, href });
      page.window.document.cookie = 'level=3; path=/; max-age=60';
      assert.deepEqual(page.prompts.at(-1), { type: 'KeelsonCookies.set', action: 'level=3; path=/; max-age=60', domain }, href);
      assert.deepEqual(page.window.document.engineCookieWrites, [], href);
    }
  });
});

describe('fetch and XMLHttpRequest through the HTTP relay', () => {
  const relayOf = (url) => `${localUrl}/_keelson_http_interceptor_?u=${encodeURIComponent(url)}`;
  const httpOn = { KeelsonHttp: 'true' };
  const addresses = [
    ['https://api.example.com/v1/scores?top=10', relayOf('https://api.example.com/v1/scores?top=10')],
    ['http://cdn.example.com/a b.png', relayOf('http://cdn.example.com/a%20b.png')],
    [`${localUrl}/data/level.json`, `${localUrl}/data/level.json`],
    ['/data/level.json', '/data/level.json'],
    ['data:text/plain,hi', 'data:text/plain,hi'],
    [`blob:${localUrl}/5c1d`, `blob:${localUrl}/5c1d`],
  ];

  it('relays fetches of outside addresses and leaves local, data: and blob: ones alone', () => {
    const page = openPage({ promptAnswers: httpOn });
    assert.deepEqual(page.prompts.at(-1), { type: 'KeelsonHttp' });
    for (const [address] of addresses) page.window.fetch(address, { method: 'POST' });
    assert.deepEqual(page.fetched.map(({ resource }) => resource), addresses.map(([, expected]) => expected));
    assert.ok(page.fetched.every(({ init }) => init.method === 'POST'));
  });

  it('relays Request objects with their own settings', () => {
    const page = openPage({ promptAnswers: httpOn });
    page.window.fetch(new page.window.Request('https://api.example.com/v1', { method: 'PUT' }));
    const [{ resource }] = page.fetched;
    assert.equal(resource.url, relayOf('https://api.example.com/v1'));
    assert.equal(resource.method, 'PUT');
  });

  it('relays XMLHttpRequest opens of outside addresses, keeping the other arguments', () => {
    const page = openPage({ promptAnswers: httpOn });
    for (const [address] of addresses) new page.window.XMLHttpRequest().open('GET', address, false);
    assert.deepEqual(page.opened, addresses.map(([, expected]) => ['GET', expected, false]));
  });

  it('does not relay requests to the page own web origin', () => {
    const page = openPage({ promptAnswers: httpOn, href: 'http://dev.example.com/index.html' });
    page.window.fetch('http://dev.example.com/api/scores');
    page.window.fetch('https://dev.example.com/api/scores');
    assert.deepEqual(page.fetched.map(({ resource }) => resource),
      ['http://dev.example.com/api/scores', relayOf('https://dev.example.com/api/scores')]);
  });

  it('leaves fetch and XMLHttpRequest as they are when the relay is not enabled', () => {
    for (const answer of ['false', null]) {
      const page = openPage({ promptAnswers: { KeelsonHttp: answer } });
      page.window.fetch('https://api.example.com/v1');
      new page.window.XMLHttpRequest().open('GET', 'https://api.example.com/v1');
      assert.deepEqual(page.fetched.map(({ resource }) => resource), ['https://api.example.com/v1']);
      assert.deepEqual(page.opened, [['GET', 'https://api.example.com/v1']]);
    }
  });
});

describe('double injection', () => {
  it('keeps the first run working: pending calls, fresh ids, one forward and one relay per call', async () => {
    const page = openPage({ logging: true, promptAnswers: { KeelsonHttp: 'true', 'KeelsonCookies.isEnabled': 'true' } });
    const fromNative = page.keelson.fromNative;
    const call = page.keelson.nativePromise('Device', 'getInfo');
    const firstId = page.lastPosted().callbackId;
    const promptsBefore = page.prompts.length;

    page.injectBridge();

    assert.equal(page.keelson.fromNative, fromNative);
    assert.equal(page.prompts.length, promptsBefore);
    page.native.answer(firstId, '"answered"');
    assert.equal(await call, 'answered');

    page.keelson.nativePromise('Device', 'getInfo');
    assert.notEqual(page.lastPosted().callbackId, firstId);

    const postedBefore = page.posted.length;
    page.window.console.log('once');
    assert.equal(page.posted.length, postedBefore + 1);
    assert.equal(page.written.filter(({ args }) => args[0] === 'once').length, 1);

    page.window.fetch('https://api.example.com/v1');
    assert.deepEqual(page.fetched.map(({ resource }) => resource),
      [`${localUrl}/_keelson_http_interceptor_?u=${encodeURIComponent('https://api.example.com/v1')}`]);
  });

  it('gives a Keelson object made afresh in between the same functions, keeping its flags', () => {
    const page = openPage();
    const fromNative = page.keelson.fromNative;
    page.run("window.Keelson = { DEBUG: true, isLoggingEnabled: false, Plugins: {} };");
    page.injectBridge();
    assert.equal(page.keelson.fromNative, fromNative);
    assert.equal(page.keelson.DEBUG, true);
    assert.deepEqual(plain(page.keelson.Plugins), {});
  });
});
