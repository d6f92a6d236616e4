// Media elements for the stub page, behaving as WebKitGTK's do where native-bridge.js
// depends on it: setting a src attribute or calling load() queues a source selection
// (a task, after the current script and its microtasks); the selected address loads
// when it is a live blob URL or an http address and fails with
// MEDIA_ERR_SRC_NOT_SUPPORTED otherwise (the engine cannot play from a custom
// scheme); a failing <source> reports the error
// on itself and leaves the media element without a source. Also: a document body
// whose changes reach MutationObservers, blob URLs, and a fetch the test answers.

const NETWORK_EMPTY = 0;
const NETWORK_IDLE = 1;
const NETWORK_NO_SOURCE = 3;

// Lets queued selections and every promise reaction run.
export const settle = () => new Promise((resolve) => setImmediate(() => setImmediate(resolve)));

export function installMedia(window) {
  const world = {
    fetches: [], // { address, answer(status, body), fail() }
    created: [],
    revoked: [],
    liveBlobs: new Map(),
    observers: [],
    body: null,
  };

  function notify(record, connected) {
    if (!connected) return;
    for (const observer of world.observers) {
      observer.records.push(record);
      if (observer.records.length === 1) {
        queueMicrotask(() => observer.callback(observer.records.splice(0)));
      }
    }
  }

  class Element extends EventTarget {
    constructor(tagName) {
      super();
      this.tagName = tagName.toUpperCase();
      this.nodeType = 1;
      this.attributes = new Map();
      this.children = [];
      this.parentNode = null;
    }
    get isConnected() {
      for (let node = this; node; node = node.parentNode) if (node === world.body) return true;
      return false;
    }
    getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
    setAttribute(name, value) {
      this.attributes.set(name, String(value));
      notify({ type: 'attributes', target: this, attributeName: name }, this.isConnected);
      this.attributeChanged(name);
    }
    removeAttribute(name) {
      this.attributes.delete(name);
      notify({ type: 'attributes', target: this, attributeName: name }, this.isConnected);
    }
    appendChild(child) {
      child.parentNode = this;
      this.children.push(child);
      notify({ type: 'childList', target: this, addedNodes: [child] }, this.isConnected);
      this.childInserted(child);
      return child;
    }
    attributeChanged() {}
    childInserted() {}
    descendants() { return this.children.flatMap((child) => [child, ...child.descendants()]); }
    // Only the selector forms the bridge uses: "tag" and "tag[src]", comma separated.
    querySelectorAll(selectors) {
      const tests = selectors.split(',').map((selector) => {
        const [, tag, attribute] = /^\s*(\w+)(?:\[(\w+)\])?\s*$/.exec(selector);
        return (node) => node.tagName === tag.toUpperCase() && (!attribute || node.getAttribute(attribute) !== null);
      });
      return this.descendants().filter((node) => tests.some((test) => test(node)));
    }
    querySelector(selectors) { return this.querySelectorAll(selectors)[0] || null; }
  }

  const resolved = (element) => {
    const value = element.getAttribute('src');
    return value === null ? '' : new URL(value, window.document.baseURI).href;
  };

  class HTMLSourceElement extends Element {
    get src() { return resolved(this); }
    set src(value) { Element.prototype.setAttribute.call(this, 'src', value); }
  }

  class HTMLMediaElement extends Element {
    constructor(tagName) {
      super(tagName);
      this.networkState = NETWORK_EMPTY;
      this.error = null;
      this.loadCalls = 0;
      this.engineCurrentSrc = '';
      this.selectionQueued = false;
    }
    get src() { return resolved(this); }
    set src(value) { Element.prototype.setAttribute.call(this, 'src', value); }
    get currentSrc() { return this.engineCurrentSrc; }
    load() {
      this.loadCalls += 1;
      this.queueSelection();
    }
    attributeChanged(name) { if (name === 'src') this.queueSelection(); }
    childInserted(child) {
      if (child instanceof HTMLSourceElement && this.networkState !== NETWORK_IDLE) this.queueSelection();
    }
    queueSelection() {
      if (this.selectionQueued) return;
      this.selectionQueued = true;
      setImmediate(() => {
        this.selectionQueued = false;
        this.selectSource();
      });
    }
    selectSource() {
      this.error = null;
      const source = this.children.find((child) => child instanceof HTMLSourceElement && child.getAttribute('src') !== null);
      const candidate = this.getAttribute('src') !== null ? this : source;
      if (!candidate) {
        this.networkState = NETWORK_EMPTY;
        this.engineCurrentSrc = '';
        return;
      }
      // The engine reads the attribute, never the page's src property.
      this.engineCurrentSrc = resolved(candidate);
      if (world.liveBlobs.has(this.engineCurrentSrc) || this.engineCurrentSrc.startsWith('http://')) {
        this.networkState = NETWORK_IDLE;
        this.dispatchEvent(new Event('loadedmetadata'));
        return;
      }
      this.networkState = NETWORK_NO_SOURCE;
      if (candidate === this) {
        this.error = { code: 4 };
        this.dispatchEvent(new Event('error'));
      } else {
        candidate.dispatchEvent(new Event('error'));
      }
    }
  }
  class HTMLAudioElement extends HTMLMediaElement {
    constructor() {
      super('audio');
      this.preload = 'auto';
    }
  }
  class HTMLVideoElement extends HTMLMediaElement {
    constructor() { super('video'); }
  }

  // new Audio(src) sets the attribute natively, as the engine does.
  function Audio(src) {
    const element = new HTMLAudioElement();
    if (src !== undefined) Element.prototype.setAttribute.call(element, 'src', src);
    return element;
  }
  Audio.prototype = HTMLAudioElement.prototype;

  class MutationObserver {
    constructor(callback) {
      this.callback = callback;
      this.records = [];
    }
    observe() { world.observers.push(this); }
  }

  let blobCount = 0;
  class PageURL extends URL {
    static createObjectURL(blob) {
      const url = `blob:${window.location.href.replace(/\/[^/]*$/, '')}/${++blobCount}`;
      world.liveBlobs.set(url, blob);
      world.created.push(url);
      return url;
    }
    static revokeObjectURL(url) {
      world.liveBlobs.delete(url);
      world.revoked.push(url);
    }
  }

  window.fetch = (address) => new Promise((resolve, reject) => {
    world.fetches.push({
      address,
      answer(status, body) {
        resolve({ ok: status >= 200 && status < 300, status, blob: () => Promise.resolve({ body }) });
      },
      fail() { reject(new TypeError('Load failed')); },
    });
  });

  world.body = new Element('body');
  world.createElement = (tag) => {
    if (tag === 'audio') return new HTMLAudioElement();
    if (tag === 'video') return new HTMLVideoElement();
    if (tag === 'source') return new HTMLSourceElement('source');
    return new Element(tag);
  };
  // What the parser does with <tag src=...>: the attribute set natively, then the
  // element put into the document.
  world.parse = (tag, src, parent = world.body) => {
    const element = world.createElement(tag);
    if (src !== undefined) element.attributes.set('src', src);
    parent.appendChild(element);
    if (element instanceof HTMLMediaElement) element.queueSelection();
    return element;
  };
  world.pendingFetch = (address) => world.fetches.find((fetch) => fetch.address === address);

  window.document.body = world.body;
  window.document.createElement = world.createElement;
  Object.assign(window, {
    Element, HTMLMediaElement, HTMLAudioElement, HTMLVideoElement, HTMLSourceElement, Audio, MutationObserver,
    URL: PageURL,
  });
  return world;
}
