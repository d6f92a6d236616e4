// native-bridge.js in a frame inside the page (one on the local origin: native code
// injects it into no other): the page fixes work there as in the main frame, and
// nothing of the bridge is there, since native code answers the main frame alone.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { localUrl, openPage } from './fake-page.mjs';
import { installMedia, settle } from './fake-media.mjs';

const everythingOn = { 'KeelsonCookies.isEnabled': 'true', 'KeelsonCookies.get': 'level=3', KeelsonHttp: 'true' };

describe('a frame on the local origin', () => {
  it('reads and writes document.cookie and relays outside fetches through native code', () => {
    const page = openPage({ inFrame: true, href: `${localUrl}/ads/frame.html`, promptAnswers: everythingOn });
    page.window.document.cookie = 'seen=1; path=/';
    assert.equal(page.window.document.cookie, 'level=3');
    assert.deepEqual(page.prompts.slice(-2), [
      { type: 'KeelsonCookies.set', action: 'seen=1; path=/', domain: localUrl },
      { type: 'KeelsonCookies.get' },
    ]);
    page.window.fetch('https://api.example.com/v1');
    assert.deepEqual(page.fetched.map(({ resource }) => resource),
      [`${localUrl}/_keelson_http_interceptor_?u=${encodeURIComponent('https://api.example.com/v1')}`]);
  });

  it('plays local media from a blob', async () => {
    let world;
    const page = openPage({ inFrame: true, beforeBridge: (window) => { world = installMedia(window); } });
    const element = new page.window.Audio('/sounds/tone.wav');
    await settle();
    const fetch = world.pendingFetch(`${localUrl}/sounds/tone.wav`);
    assert.ok(fetch, 'the source is fetched through the scheme');
    fetch.answer(200, 'bytes');
    await settle();
    assert.deepEqual(world.created, [element.getAttribute('src')]);
  });

  it('has no bridge: no Keelson object, no error reports, no console forwarding', () => {
    const page = openPage({ inFrame: true, promptAnswers: everythingOn });
    assert.equal(page.window.Keelson, undefined);
    assert.deepEqual(Object.keys(page.window.__keelsonNativeBridge), []);
    page.window.dispatchEvent(Object.assign(new Event('error'), { message: 'boom', filename: 'f.js' }));
    page.window.console.log('quiet');
    page.injectBridge();
    assert.equal(page.window.Keelson, undefined, 'a second injection adds none either');
    assert.deepEqual(page.posted, []);
  });
});
