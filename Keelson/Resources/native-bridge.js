/*
 * The page's half of the Keelson bridge.
 *
 * Injected at document start, after the core script has made
 * window.Keelson = { DEBUG, isLoggingEnabled, Plugins } and window.WEBVIEW_SERVER_URL,
 * and before the plugin scripts that build Keelson.Plugins.<name> on top of it.
 *
 * Page to native: bodies posted to window.webkit.messageHandlers.bridge
 *   { type: "message", pluginId, methodName, callbackId, options }
 *   { type: "js.error", error: { message, url, line, col } }
 * Native to page: scripts calling Keelson.fromNative, triggerEvent, withPlugin, logJs.
 * Synchronous questions (cookies, the HTTP relay switch, the media origin) go through
 * window.prompt with a JSON request text; native code answers them before prompt returns.
 * Media elements on a page of the local scheme stream bundle files from the loopback
 * media origin native code offers, and play other local sources from blob URLs.
 * A frame inside the page (native code injects this only into those on the local
 * origin, after window.WEBVIEW_SERVER_URL) gets those page fixes but no bridge: native
 * code answers the main frame alone.
 */
(function (window) {
  'use strict';

  const installedMark = '__keelsonNativeBridge';
  const httpRelayPath = '/_keelson_http_interceptor_';
  const consoleLevels = ['log', 'info', 'warn', 'error', 'debug', 'trace'];
  const isMainFrame = window === window.top;

  // A second injection into the same document only re-attaches the installed API, so
  // pending calls, console and network patches of the first run stay as they are.
  if (window[installedMark]) {
    attach(window[installedMark]);
    return;
  }

  // ---------------------------------------------------------------- calls

  // callbackId -> { resolve, reject } for promise calls, { callback } for callback calls.
  const pending = new Map();
  let callCount = 0;
  // The time part keeps ids unique across reloads of the page, whose counters restart.
  const idSuffix = Date.now().toString(36);

  function freshCallbackId() {
    callCount += 1;
    return callCount + '-' + idSuffix;
  }

  function post(body) {
    window.webkit.messageHandlers.bridge.postMessage(body);
  }

  function postCall(pluginId, methodName, options, callbackId) {
    post({
      type: 'message',
      pluginId: pluginId,
      methodName: methodName,
      callbackId: callbackId,
      options: options == null ? {} : options,
    });
  }

  function nativePromise(pluginName, methodName, options) {
    return new Promise(function (resolve, reject) {
      const callbackId = freshCallbackId();
      pending.set(callbackId, { resolve: resolve, reject: reject });
      try {
        postCall(pluginName, methodName, options, callbackId);
      } catch (error) {
        pending.delete(callbackId);
        reject(error);
      }
    });
  }

  // Returns the call's callbackId. Without a callback nothing waits for an answer, so
  // calls to methods that never answer (Console.log) leave no entry behind.
  function nativeCallback(pluginName, methodName, options, callback) {
    const callbackId = freshCallbackId();
    if (typeof callback === 'function') pending.set(callbackId, { callback: callback });
    try {
      postCall(pluginName, methodName, options, callbackId);
    } catch (error) {
      pending.delete(callbackId);
      throw error;
    }
    return callbackId;
  }

  // The rejection the page sees: an Error with the failure payload's four members.
  function callError(payload) {
    const details = payload && typeof payload === 'object' ? payload : {};
    const message = details.message != null ? details.message : details.errorMessage;
    const error = new Error(message != null ? String(message) : '');
    error.errorMessage = details.errorMessage != null ? details.errorMessage : error.message;
    error.code = details.code;
    error.data = details.data;
    return error;
  }

  // A throwing page callback must not break the answer script; it surfaces as an
  // ordinary uncaught error of the page instead.
  function runPageCallback(callback, data, error) {
    try {
      callback(data, error);
    } catch (thrown) {
      setTimeout(function () { throw thrown; });
    }
  }

  function fromNative(result) {
    if (!result || typeof result !== 'object') return;
    const entry = pending.get(result.callbackId);
    if (!entry) return;
    if (result.save !== true) pending.delete(result.callbackId);

    const error = result.success ? undefined : callError(result.error);
    if (entry.callback) {
      runPageCallback(entry.callback, result.success ? result.data : null, error);
    } else if (error) {
      entry.reject(error);
    } else {
      entry.resolve(result.data);
    }
  }

  // The handle is a promise of { remove() } that also offers remove() itself.
  function addListener(pluginName, eventName, callback) {
    const callbackId = nativeCallback(pluginName, 'addListener', { eventName: eventName }, callback);
    let removed = false;
    const handle = {
      remove: function () {
        if (!removed) {
          removed = true;
          pending.delete(callbackId);
          nativeCallback(pluginName, 'removeListener', { eventName: eventName, callbackId: callbackId });
        }
        return Promise.resolve();
      },
    };
    const promise = Promise.resolve(handle);
    promise.remove = handle.remove;
    return promise;
  }

  // ---------------------------------------------------------------- native to page

  function eventTargetNamed(target) {
    if (!target || target === 'window') return window;
    if (target === 'document') return window.document;
    try {
      return window.document.querySelector(target);
    } catch (invalidSelector) {
      return null;
    }
  }

  // A CustomEvent whose detail is the data; the members of object data are also copied
  // onto the event (event.url as well as event.detail.url) unless the event has them.
  function triggerEvent(eventName, target, data) {
    const element = eventTargetNamed(target);
    if (!element) return;
    const event = new CustomEvent(eventName, { detail: data === undefined ? null : data });
    if (data && typeof data === 'object' && !Array.isArray(data)) {
      for (const key of Object.keys(data)) {
        if (!(key in event)) event[key] = data[key];
      }
    }
    element.dispatchEvent(event);
  }

  function withPlugin(pluginId, fn) {
    const plugins = window.Keelson.Plugins || {};
    return fn(plugins[pluginId]);
  }

  // Native log lines go to the console as it was before forwarding was installed, so
  // they are not sent back to native code.
  const pageConsole = window.console;
  const originalConsole = {};
  for (const level of consoleLevels) {
    if (typeof pageConsole[level] === 'function') originalConsole[level] = pageConsole[level];
  }

  function logJs(message, level) {
    const write = originalConsole[level] || originalConsole.log;
    if (write) write.call(pageConsole, message);
  }

  // ---------------------------------------------------------------- page errors

  function reportError(error) {
    try {
      post({ type: 'js.error', error: error });
    } catch (bridgeMissing) {
      // Nobody to report to.
    }
  }

  function reportUncaughtError(event) {
    reportError({ message: event.message, url: event.filename, line: event.lineno, col: event.colno });
  }

  // WebKit's Error objects carry sourceURL, line and column of where they were made.
  function reportUnhandledRejection(event) {
    const reason = event.reason;
    const fromError = reason instanceof Error;
    reportError({
      message: 'Unhandled promise rejection: ' + (fromError ? reason.message : String(reason)),
      url: (fromError && reason.sourceURL) || String(window.location && window.location.href || ''),
      line: (fromError && reason.line) || 0,
      col: (fromError && reason.column) || 0,
    });
  }

  // ---------------------------------------------------------------- console forwarding

  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    if (value && typeof value === 'object') {
      try {
        const json = JSON.stringify(value);
        if (json !== undefined) return json;
      } catch (circular) {
        // Falls through to the plain text form.
      }
    }
    return String(value);
  }

  // Each console call still writes to the console, and also reaches the Console plugin.
  // Anything logged while a line is being forwarded is only written, never forwarded.
  function forwardConsole() {
    let forwarding = false;
    for (const level of Object.keys(originalConsole)) {
      const write = originalConsole[level];
      pageConsole[level] = function () {
        write.apply(pageConsole, arguments);
        if (forwarding) return;
        forwarding = true;
        try {
          const message = Array.prototype.map.call(arguments, describe).join(' ');
          nativeCallback('Console', 'log', { level: level, message: message });
        } catch (bridgeMissing) {
          // Console output must not fail because native code cannot be reached.
        } finally {
          forwarding = false;
        }
      };
    }
  }

  // ---------------------------------------------------------------- prompt channel

  const nativePrompt = window.prompt;

  function ask(request) {
    try {
      return nativePrompt.call(window, JSON.stringify(request));
    } catch (noDialogs) {
      return null;
    }
  }

  function isEnabled(type) {
    return ask({ type: type }) === 'true';
  }

  // Pages on the local scheme have no cookie store of their own: document.cookie is
  // read and written through the native cookie manager.
  function patchDocumentCookie() {
    Object.defineProperty(window.document, 'cookie', {
      configurable: true,
      enumerable: true,
      get: function () {
        const cookies = ask({ type: 'KeelsonCookies.get' });
        return typeof cookies === 'string' ? cookies : '';
      },
      set: function (cookie) {
        ask({ type: 'KeelsonCookies.set', action: String(cookie), domain: cookieDomain() });
      },
    });
  }

  // The page's own address when it is a web address (a remote server URL); on the local
  // scheme the local URL, which native code takes as its server URL.
  function cookieDomain() {
    const href = String(window.location && window.location.href || '');
    return /^https?:\/\//i.test(href) ? href : localUrl();
  }

  function localUrl() {
    return String(window.WEBVIEW_SERVER_URL || '').replace(/\/+$/, '');
  }

  // ---------------------------------------------------------------- HTTP relay

  function schemeAndHost(url) {
    return url.protocol + '//' + url.host;
  }

  // The absolute text of an http(s) address on another origin than the local one and
  // the page's own, else null: local, data:, blob: and other addresses stay as they are.
  function outsideAddress(address) {
    let url;
    try {
      url = new URL(String(address), window.document.baseURI || window.location.href);
    } catch (unparsable) {
      return null;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    const origin = schemeAndHost(url);
    for (const home of [localUrl(), window.location && window.location.href]) {
      try {
        if (home && origin === schemeAndHost(new URL(home))) return null;
      } catch (unparsable) {
        // Not an origin to compare with.
      }
    }
    return url.href;
  }

  // The relay carries the whole target address, scheme included, so one marker serves
  // http and https targets alike.
  function relayed(address) {
    return localUrl() + httpRelayPath + '?u=' + encodeURIComponent(address);
  }

  function patchNetwork() {
    const nativeFetch = window.fetch;
    if (typeof nativeFetch === 'function') {
      window.fetch = function (resource, init) {
        const isRequest = typeof Request === 'function' && resource instanceof Request;
        const outside = outsideAddress(isRequest ? resource.url : resource);
        if (!outside) return nativeFetch.call(window, resource, init);
        const target = isRequest ? new Request(relayed(outside), resource) : relayed(outside);
        return nativeFetch.call(window, target, init);
      };
    }

    const xhr = window.XMLHttpRequest;
    if (typeof xhr === 'function') {
      const nativeOpen = xhr.prototype.open;
      xhr.prototype.open = function (method, address) {
        const outside = outsideAddress(address);
        const args = Array.prototype.slice.call(arguments);
        if (outside) args[1] = relayed(outside);
        return nativeOpen.apply(this, args);
      };
    }
  }

  // ---------------------------------------------------------------- media on the local scheme

  // WebKitGTK's media player cannot read from a custom URL scheme: an <audio> or <video>
  // whose source is on the local scheme fails with MEDIA_ERR_SRC_NOT_SUPPORTED whatever
  // the scheme handler answers. So media addresses on the page's own custom-scheme
  // origin are handed to the engine in a form it plays:
  // - Bundle files stream from the loopback media origin (http://127.0.0.1:PORT/TOKEN,
  //   asked of native code when the first local address comes), which serves the
  //   current bundle with byte ranges: the engine buffers and seeks them as any web
  //   media, so a long film costs neither its size in memory nor its whole transfer
  //   before the first frame. The element is made CORS-enabled (crossorigin
  //   "anonymous" unless the page chose), so canvas, WebGL and Web Audio may read it
  //   as they read a same-origin source.
  // - Other local addresses (device files under the file marker), and every one when
  //   native code offers no media origin, are fetched through the scheme handler into
  //   blobs and the element gets the blob URL.
  // The src and currentSrc properties keep showing the address the page gave;
  // getAttribute('src') shows the address the engine plays. Elements the page builds
  // while detached from the document are covered when they get their source through
  // the src property, setAttribute or new Audio(); parsed markup is covered once it is
  // in the document.

  const ownSchemes = ['http:', 'https:', 'file:', 'about:', 'data:', 'blob:', 'javascript:'];

  // The page's origin when the page is served from a custom scheme, else null.
  function customSchemeOrigin() {
    try {
      const page = new URL(String(window.location.href));
      return ownSchemes.includes(page.protocol) ? null : schemeAndHost(page);
    } catch (unparsable) {
      return null;
    }
  }

  function redirectLocalMedia(origin) {
    const mediaPrototype = window.HTMLMediaElement.prototype;
    const sourcePrototype = window.HTMLSourceElement.prototype;
    const nativeSetAttribute = window.Element.prototype.setAttribute;
    const nativeRemoveAttribute = window.Element.prototype.removeAttribute;
    const nativeCurrentSrc = Object.getOwnPropertyDescriptor(mediaPrototype, 'currentSrc').get;
    const nativeSrc = {
      media: Object.getOwnPropertyDescriptor(mediaPrototype, 'src'),
      source: Object.getOwnPropertyDescriptor(sourcePrototype, 'src'),
    };
    const pageFetch = window.fetch;
    const NETWORK_NO_SOURCE = 3;
    const fileMarker = '/_keelson_file_';

    // An empty address stays with the engine, which fails it as it would anyway.
    function localAddress(address) {
      if (address == null || String(address) === '') return null;
      try {
        const url = new URL(String(address), window.document.baseURI);
        return schemeAndHost(url) === origin ? url.href : null;
      } catch (unparsable) {
        return null;
      }
    }

    // undefined until asked, then the origin's text or null.
    let mediaOrigin;

    // The streaming address of a local one, or null when it is no bundle file or
    // there is no media origin.
    function streamedAddress(address) {
      if (mediaOrigin === undefined) {
        const answer = typeof nativePrompt === 'function' ? ask({ type: 'KeelsonMedia.origin' }) : null;
        mediaOrigin = typeof answer === 'string' && answer !== '' ? answer : null;
      }
      const url = new URL(address);
      if (!mediaOrigin || url.pathname.startsWith(fileMarker) || url.pathname.startsWith(httpRelayPath)) return null;
      return mediaOrigin + url.pathname + url.search + url.hash;
    }

    // The address the page gave for one the engine plays.
    function pageAddress(engineAddress) {
      if (mediaOrigin && engineAddress.startsWith(mediaOrigin + '/')) return origin + engineAddress.slice(mediaOrigin.length);
      return addressOfBlob.get(engineAddress) || engineAddress;
    }

    // element -> the local address it streams.
    const streamed = new WeakMap();

    function showStreamed(element, address, stream) {
      forgetElement(element);
      streamed.set(element, address);
      const media = element instanceof window.HTMLMediaElement ? element : element.parentNode;
      if (media instanceof window.HTMLMediaElement && media.getAttribute('crossorigin') === null) {
        nativeSetAttribute.call(media, 'crossorigin', 'anonymous');
      }
      nativeSetAttribute.call(element, 'src', stream);
    }

    // One blob per address, shared by every element showing it and revoked when the
    // last one lets go. Each acquire hands out its own reference, released once.
    const blobs = new Map(); // address -> { ready, blobUrl, users }
    const addressOfBlob = new Map();

    function acquire(address) {
      let entry = blobs.get(address);
      if (!entry) {
        entry = { users: 0, blobUrl: null };
        entry.ready = pageFetch.call(window, address)
          .then(function (response) {
            if (!response.ok) throw new Error('HTTP ' + response.status);
            return response.blob();
          })
          .then(function (blob) {
            entry.blobUrl = window.URL.createObjectURL(blob);
            addressOfBlob.set(entry.blobUrl, address);
            if (entry.users === 0) forget(address, entry);
            return entry.blobUrl;
          });
        entry.ready.catch(function () {
          if (blobs.get(address) === entry) blobs.delete(address);
        });
        blobs.set(address, entry);
      }
      entry.users += 1;
      return { address: address, entry: entry };
    }

    function release(reference) {
      const entry = reference.entry;
      entry.users -= 1;
      if (entry.users === 0) forget(reference.address, entry);
    }

    function forget(address, entry) {
      if (blobs.get(address) === entry) blobs.delete(address);
      if (entry.blobUrl) {
        addressOfBlob.delete(entry.blobUrl);
        window.URL.revokeObjectURL(entry.blobUrl);
      }
    }

    // element -> { wanted, shown }: the references of the source last asked for and
    // of the one the element holds now. The shown one is let go only once its
    // successor is in place, so a playing element never loses its blob early.
    const states = new WeakMap();

    function showLocal(element, address, show) {
      streamed.delete(element);
      const state = states.get(element) || { wanted: null, shown: null };
      states.set(element, state);
      const reference = acquire(address);
      if (state.wanted && state.wanted !== state.shown) release(state.wanted);
      state.wanted = reference;
      const settle = function (blobUrl) {
        if (state.wanted !== reference) return;
        show(blobUrl);
        const previous = state.shown;
        state.shown = reference;
        if (previous) release(previous);
      };
      reference.entry.ready.then(settle, function () { settle(null); });
    }

    function forgetElement(element) {
      streamed.delete(element);
      const state = states.get(element);
      if (!state) return;
      states.delete(element);
      if (state.wanted && state.wanted !== state.shown) release(state.wanted);
      if (state.shown) release(state.shown);
    }

    // A failed fetch gives the element the address itself, so the engine reports the
    // failure on the element as it would for any source it cannot play.
    function redirectMedia(element, address) {
      const stream = streamedAddress(address);
      if (stream) {
        showStreamed(element, address, stream);
        return;
      }
      showLocal(element, address, function (blobUrl) {
        nativeSetAttribute.call(element, 'src', blobUrl || address);
      });
    }

    // A source element is read when its media element selects a source, so the media
    // element starts over unless it already plays something that works.
    function startOverUnlessPlaying(source) {
      const media = source.parentNode;
      if (!(media instanceof window.HTMLMediaElement)) return;
      const current = nativeCurrentSrc.call(media);
      if (!current || localAddress(current) || media.networkState === NETWORK_NO_SOURCE) media.load();
    }

    function redirectSource(element, address) {
      const stream = streamedAddress(address);
      if (stream) {
        showStreamed(element, address, stream);
        startOverUnlessPlaying(element);
        return;
      }
      showLocal(element, address, function (blobUrl) {
        if (!blobUrl) return;
        nativeSetAttribute.call(element, 'src', blobUrl);
        startOverUnlessPlaying(element);
      });
    }

    function setSource(element, value, redirect) {
      const address = localAddress(value);
      if (address) {
        redirect(element, address);
        return;
      }
      nativeSetAttribute.call(element, 'src', value);
      forgetElement(element);
    }

    function patchSourceOf(prototype, native, redirect) {
      Object.defineProperty(prototype, 'src', {
        configurable: true,
        enumerable: native.enumerable,
        get: function () {
          const state = states.get(this);
          return streamed.get(this) || (state ? state.wanted.address : native.get.call(this));
        },
        set: function (value) { setSource(this, value, redirect); },
      });
      prototype.setAttribute = function (name, value) {
        if (String(name).toLowerCase() !== 'src') return nativeSetAttribute.apply(this, arguments);
        setSource(this, value, redirect);
      };
      prototype.removeAttribute = function (name) {
        nativeRemoveAttribute.apply(this, arguments);
        if (String(name).toLowerCase() === 'src') forgetElement(this);
      };
    }

    patchSourceOf(mediaPrototype, nativeSrc.media, redirectMedia);
    patchSourceOf(sourcePrototype, nativeSrc.source, redirectSource);

    Object.defineProperty(mediaPrototype, 'currentSrc', {
      configurable: true,
      enumerable: true,
      get: function () {
        return pageAddress(nativeCurrentSrc.call(this));
      },
    });

    // new Audio(src) sets the attribute natively; this one goes through setAttribute.
    const NativeAudio = window.Audio;
    if (typeof NativeAudio === 'function') {
      const Audio = function Audio() {
        const element = new NativeAudio();
        if (arguments.length > 0 && arguments[0] !== undefined) element.setAttribute('src', arguments[0]);
        return element;
      };
      Audio.prototype = NativeAudio.prototype;
      window.Audio = Audio;
    }

    // Markup the parser (or innerHTML) puts into the document sets attributes natively.
    // The observer runs before the element's own (queued) source selection, and a
    // media element whose attribute is taken away in time selects nothing and reports
    // no error.
    function redirectMarkup(element) {
      const isMedia = element instanceof window.HTMLMediaElement;
      if (!isMedia && !(element instanceof window.HTMLSourceElement)) return;
      const address = localAddress(element.getAttribute('src'));
      if (!address) return;
      if (isMedia) {
        nativeRemoveAttribute.call(element, 'src');
        redirectMedia(element, address);
      } else {
        redirectSource(element, address);
      }
    }

    const observer = new window.MutationObserver(function (records) {
      for (const record of records) {
        if (record.type === 'attributes') {
          redirectMarkup(record.target);
          continue;
        }
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1) continue;
          redirectMarkup(node);
          for (const inner of node.querySelectorAll('audio[src], video[src], source[src]')) redirectMarkup(inner);
        }
      }
    });
    observer.observe(window.document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
  }

  // ---------------------------------------------------------------- installation

  const api = {
    fromNative: fromNative,
    triggerEvent: triggerEvent,
    withPlugin: withPlugin,
    logJs: logJs,
    addListener: addListener,
    nativePromise: nativePromise,
    nativeCallback: nativeCallback,
  };

  // Keeps DEBUG, isLoggingEnabled, Plugins and whatever else the object already holds.
  function attach(bridgeApi) {
    if (!isMainFrame) return;
    const keelson = (window.Keelson = window.Keelson || {});
    keelson.Plugins = keelson.Plugins || {};
    Object.assign(keelson, bridgeApi);
  }

  Object.defineProperty(window, installedMark, { value: isMainFrame ? api : {} });
  attach(api);

  if (isMainFrame) {
    window.addEventListener('error', reportUncaughtError);
    window.addEventListener('unhandledrejection', reportUnhandledRejection);
    if (window.Keelson.isLoggingEnabled === true) forwardConsole();
  }
  const mediaOrigin = customSchemeOrigin();
  if (mediaOrigin && typeof window.HTMLMediaElement === 'function') redirectLocalMedia(mediaOrigin);
  if (typeof nativePrompt === 'function') {
    if (isEnabled('KeelsonCookies.isEnabled')) patchDocumentCookie();
    if (isEnabled('KeelsonHttp')) patchNetwork();
  }
})(window);
