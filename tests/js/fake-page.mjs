// A page for native-bridge.js to run in: a vm context whose global is a stub window
// that records what the script does to it (posted bodies, prompt requests, console
// writes, fetch and XMLHttpRequest use), and the native side's scripts, written
// exactly as native code writes them.

import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const bridgeSource = readFileSync(
  new URL('../../Keelson/Resources/native-bridge.js', import.meta.url), 'utf8');

export const localUrl = 'keelson://localhost';

// Values made inside the page, as plain values of the test's own realm.
export const plain = (value) => structuredClone(value);

// Node 18 has Event and EventTarget but no global CustomEvent.
class CustomEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.detail = init.detail === undefined ? null : init.detail;
  }
}

// The engine's own cookie accessor, which reaches nothing on the local scheme.
class FakeDocument extends EventTarget {
  constructor(href) {
    super();
    this.baseURI = href;
    this.engineCookieWrites = [];
    this.hud = new EventTarget();
  }
  get cookie() { return 'engine-cookie=1'; }
  set cookie(text) { this.engineCookieWrites.push(text); }
  querySelector(selector) {
    if (!/^[#.\w-]+$/.test(selector)) throw new SyntaxError(`'${selector}' is not a valid selector`);
    return selector === '#hud' ? this.hud : null;
  }
}

class FakeRequest {
  constructor(input, init = {}) {
    this.url = typeof input === 'string' ? input : input.url;
    this.method = init.method || 'GET';
  }
}

// promptAnswers: request type -> answer text, or a function of the request.
// onPost: runs inside postMessage (to act as an engine that logs while posting).
// beforeBridge: gets the window before the bridge is injected, to add to it.
// inFrame: the page is a frame inside another, which native code gives only the local origin.
export function openPage({ logging = false, promptAnswers = {}, href = `${localUrl}/index.html`, onPost,
                           beforeBridge, inFrame = false } = {}) {
  const posted = [];
  const prompts = [];
  const written = [];
  const fetched = [];
  const opened = [];
  const timers = [];
  const windowEvents = new EventTarget();

  const console = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
    console[level] = (...args) => { written.push({ level, args }); };
  }

  const consoleBeforeBridge = { ...console };

  class FakeXMLHttpRequest {
    open(...args) { opened.push(args); }
  }

  const window = {
    console,
    document: new FakeDocument(href),
    location: { href },
    URL,
    Event,
    CustomEvent,
    Request: FakeRequest,
    XMLHttpRequest: FakeXMLHttpRequest,
    fetch(resource, init) { fetched.push({ resource, init }); return 'fetched'; },
    prompt(text) {
      const request = JSON.parse(text);
      prompts.push(request);
      const answer = promptAnswers[request.type];
      return typeof answer === 'function' ? answer(request) : (answer ?? null);
    },
    setTimeout(callback) { timers.push(callback); },
    addEventListener: windowEvents.addEventListener.bind(windowEvents),
    removeEventListener: windowEvents.removeEventListener.bind(windowEvents),
    dispatchEvent: windowEvents.dispatchEvent.bind(windowEvents),
    webkit: {
      messageHandlers: {
        bridge: {
          // Bodies cross into native code as clones, as the engine's own do.
          postMessage(body) {
            posted.push(structuredClone(body));
            if (onPost) onPost(body);
          },
        },
      },
    },
  };
  window.window = window;
  window.top = inFrame ? { name: 'the top window' } : window;
  vm.createContext(window);

  const run = (script) => vm.runInContext(script, window);
  const injectBridge = () => vm.runInContext(bridgeSource, window, { filename: 'native-bridge.js' });

  run(inFrame ? `window.WEBVIEW_SERVER_URL = '${localUrl}';`
    : `window.Keelson = { DEBUG: false, isLoggingEnabled: ${logging}, Plugins: {} }; ` +
      `window.WEBVIEW_SERVER_URL = '${localUrl}';`);
  if (beforeBridge) beforeBridge(window);
  injectBridge();

  const native = {
    answer(callbackId, payload, { save = false, pluginId = 'Plugin', methodName = 'method' } = {}) {
      return run(` window.Keelson.fromNative({\n callbackId: '${callbackId}',\n pluginId: '${pluginId}',\n` +
                 ` methodName: '${methodName}',\n save: ${save},\n success: true,\n data: ${payload}\n })`);
    },
    reject(callbackId, payload, { pluginId = 'Plugin', methodName = 'method' } = {}) {
      return run(`window.Keelson.fromNative({ callbackId: '${callbackId}', pluginId: '${pluginId}', ` +
                 `methodName: '${methodName}', success: false, error: ${payload}})`);
    },
    triggerEvent(eventName, target, dataJson) {
      return run(dataJson === undefined
        ? `window.Keelson.triggerEvent('${eventName}', '${target}')`
        : `window.Keelson.triggerEvent('${eventName}', '${target}', ${dataJson})`);
    },
    withPlugin(pluginId, script) {
      return run(`window.Keelson.withPlugin('${pluginId}', function(plugin) {\nif(!plugin) { ` +
                 `console.error('Unable to execute JS in plugin, no such plugin found for id ${pluginId}'); }\n` +
                 `${script}\n});`);
    },
    logJs(message, level) {
      return run(`window.Keelson.logJs('${message}', '${level}')`);
    },
    // The script native code injects for a registered plugin; methods: [[name, returnType]].
    injectPlugin(jsName, methods) {
      const lines = [
        '(function(w) {',
        'var a = (w.Keelson = w.Keelson || {});',
        'var p = (a.Plugins = a.Plugins || {});',
        `var t = (p['${jsName}'] = {});`,
        't.addListener = function(eventName, callback) {',
        `return w.Keelson.addListener('${jsName}', eventName, callback);`,
        '}',
        't.removeAllListeners = function() {',
        `return w.Keelson.nativePromise('${jsName}', 'removeAllListeners');`,
        '}',
      ];
      for (const [name, returnType] of methods) {
        const callback = returnType === 'callback';
        lines.push(`t['${name}'] = function(_options${callback ? ', _callback' : ''}) {`);
        lines.push(returnType === 'promise'
          ? `return w.Keelson.nativePromise('${jsName}', '${name}', _options);`
          : `return w.Keelson.nativeCallback('${jsName}', '${name}', _options${callback ? ', _callback' : ''});`);
        lines.push('}');
      }
      lines.push('})(window);');
      run(lines.join('\n'));
    },
  };

  return {
    window, posted, prompts, written, fetched, opened, timers, native, run, injectBridge, consoleBeforeBridge,
    get keelson() { return window.Keelson; },
    lastPosted() { return posted[posted.length - 1]; },
  };
}
