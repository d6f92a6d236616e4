// native-bridge.js gives media elements whose source is on the page's own custom-scheme
// origin an address WebKitGTK's media player can read (it cannot read from the scheme
// itself): the bundle file's address on the loopback media origin native code offers,
// else a blob URL fetched through the scheme.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { localUrl, openPage } from './fake-page.mjs';
import { installMedia, settle } from './fake-media.mjs';

function openMediaPage(href, promptAnswers = {}) {
  let world;
  const page = openPage({ href, promptAnswers, beforeBridge: (window) => { world = installMedia(window); } });
  return { page, world, window: page.window };
}

async function answer(world, address, status = 200) {
  const fetch = world.pendingFetch(address);
  assert.ok(fetch, `a fetch of ${address}`);
  world.fetches.splice(world.fetches.indexOf(fetch), 1);
  fetch.answer(status, `bytes of ${address}`);
  await settle();
}

const tone = `${localUrl}/sounds/tone.wav`;

describe('media on the local scheme', () => {
  const ways = [
    ['the src property', (window) => { const a = window.document.createElement('audio'); a.src = 'sounds/tone.wav'; return a; }],
    ['setAttribute', (window) => { const a = window.document.createElement('audio'); a.setAttribute('SRC', '/sounds/tone.wav'); return a; }],
    ['new Audio(src)', (window) => new window.Audio('/sounds/tone.wav')],
  ];
  for (const [way, make] of ways) {
    it(`plays a local address given through ${way} from a blob, showing the address in src and currentSrc`, async () => {
      const { world, window } = openMediaPage();
      const element = make(window);
      const loaded = [];
      const failed = [];
      element.addEventListener('loadedmetadata', () => loaded.push(element.currentSrc));
      element.addEventListener('error', () => failed.push(element.error.code));
      await settle();
      assert.equal(element.getAttribute('src'), null, 'the engine is not given the scheme address');
      assert.equal(element.src, tone);
      assert.deepEqual(failed, []);

      await answer(world, tone);
      assert.deepEqual(world.created, [element.getAttribute('src')]);
      assert.deepEqual(loaded, [tone]);
      assert.equal(element.src, tone);
      assert.deepEqual(failed, []);
    });
  }

  it('leaves addresses off the page origin, empty ones and pages off a custom scheme to the engine', async () => {
    const addresses = ['https://cdn.example.com/a.mp3', 'data:audio/wav;base64,UklG', `blob:${localUrl}/5c1d`, '',
                       'keelson://other/a.mp3'];
    for (const href of [undefined, 'https://game.example.com/index.html']) {
      const { world, window } = openMediaPage(href);
      for (const address of href ? [...addresses, '/sounds/tone.wav'] : addresses) {
        const element = window.document.createElement('audio');
        element.src = address;
        assert.equal(element.getAttribute('src'), address, `${href}: ${address}`);
      }
      await settle();
      assert.deepEqual(world.fetches, [], href);
    }
  });

  it('fetches an address once for every element playing it and revokes the blob when the last lets go', async () => {
    const { world, window } = openMediaPage();
    const first = new window.Audio('/sounds/tone.wav');
    const second = new window.Audio('sounds/tone.wav');
    await answer(world, tone);
    assert.equal(world.fetches.length, 0);
    assert.equal(world.created.length, 1);
    const [blob] = world.created;
    assert.equal(first.getAttribute('src'), blob);
    assert.equal(second.getAttribute('src'), blob);

    first.src = '/sounds/other.wav';
    await answer(world, `${localUrl}/sounds/other.wav`);
    assert.deepEqual(world.revoked, [], 'the second element still plays the tone');

    second.src = 'https://cdn.example.com/music.mp3';
    assert.deepEqual(world.revoked, [blob]);
    assert.equal(second.src, 'https://cdn.example.com/music.mp3');

    first.removeAttribute('src');
    assert.equal(world.revoked.length, 2);
    assert.equal(first.src, '');
    // Gone from the cache: a new element fetches again.
    new window.Audio('/sounds/tone.wav');
    assert.equal(world.pendingFetch(tone).address, tone);
  });

  it('keeps the shown blob until its successor is ready and drops answers that come too late', async () => {
    const { world, window } = openMediaPage();
    const element = window.document.createElement('audio');
    element.src = '/a.wav';
    await answer(world, `${localUrl}/a.wav`);
    const [shown] = world.created;

    element.src = '/b.wav';
    element.src = '/c.wav';
    assert.equal(element.src, `${localUrl}/c.wav`);
    await settle();
    assert.equal(element.getAttribute('src'), shown, 'the old blob plays on meanwhile');
    assert.deepEqual(world.revoked, []);

    await answer(world, `${localUrl}/c.wav`);
    const c = world.created[1];
    assert.equal(element.getAttribute('src'), c);
    assert.deepEqual(world.revoked, [shown]);

    await answer(world, `${localUrl}/b.wav`);
    const b = world.created[2];
    assert.equal(element.getAttribute('src'), c, 'a late answer does not replace the newer source');
    assert.deepEqual(world.revoked, [shown, b], 'nobody holds the late blob');
  });

  it('hands the address itself to the engine when the fetch fails, so the element reports the error', async () => {
    for (const fail of [(fetch) => fetch.answer(404, ''), (fetch) => fetch.fail()]) {
      const { world, window } = openMediaPage();
      const element = new window.Audio('/missing.wav');
      const errors = [];
      element.addEventListener('error', () => errors.push(element.error.code));
      fail(world.pendingFetch(`${localUrl}/missing.wav`));
      world.fetches.length = 0;
      await settle();
      assert.equal(element.getAttribute('src'), `${localUrl}/missing.wav`);
      assert.deepEqual(errors, [4]);
      assert.deepEqual(world.created, []);
      // The failure is not kept: the next element asks again.
      new window.Audio('/missing.wav');
      assert.ok(world.pendingFetch(`${localUrl}/missing.wav`));
    }
  });

  it('takes parsed media elements over before the engine selects their source', async () => {
    const { world } = openMediaPage();
    const audio = world.parse('audio', '/sounds/tone.wav');
    const events = [];
    for (const type of ['error', 'loadedmetadata']) audio.addEventListener(type, () => events.push(type));
    await settle();
    assert.equal(audio.getAttribute('src'), null);
    assert.deepEqual(events, []);

    await answer(world, tone);
    assert.deepEqual(events, ['loadedmetadata']);
    assert.equal(audio.currentSrc, tone);
  });

  it('takes attributes set on connected elements behind its back over too', async () => {
    const { world, window } = openMediaPage();
    const audio = world.body.appendChild(window.document.createElement('audio'));
    const errors = [];
    audio.addEventListener('error', () => errors.push(audio.error.code));
    window.Element.prototype.setAttribute.call(audio, 'src', '/sounds/tone.wav');
    await settle();
    assert.equal(audio.getAttribute('src'), null);
    await answer(world, tone);
    assert.deepEqual(errors, []);
    assert.equal(audio.getAttribute('src'), world.created[0]);
    assert.equal(audio.src, tone);
  });

  it('gives <source> children the blob and starts the media element over unless it plays already', async () => {
    const { world, window } = openMediaPage();
    const clip = `${localUrl}/media/clip.webm`;
    const video = world.parse('video');
    const source = world.parse('source', '/media/clip.webm', video);
    const loaded = [];
    video.addEventListener('loadedmetadata', () => loaded.push(video.currentSrc));
    await settle();
    assert.equal(video.networkState, 3, 'the engine failed the scheme address');

    await answer(world, clip);
    await settle();
    assert.equal(source.getAttribute('src'), world.created[0]);
    assert.equal(source.src, clip);
    assert.equal(video.loadCalls, 1);
    assert.deepEqual(loaded, [clip]);

    // A second local source arriving while the first one plays changes nothing.
    const spare = window.document.createElement('source');
    spare.src = '/media/clip.mp4';
    video.appendChild(spare);
    await answer(world, `${localUrl}/media/clip.mp4`);
    assert.equal(spare.getAttribute('src'), world.created[1]);
    assert.equal(video.loadCalls, 1);
    assert.deepEqual(loaded, [clip]);
  });

  it('is installed once even when the bridge is injected again', async () => {
    const { page, world, window } = openMediaPage();
    page.injectBridge();
    new window.Audio('/sounds/tone.wav');
    assert.equal(world.fetches.length, 1);
    await settle();
    assert.equal(world.observers.length, 1);
  });
});

describe('bundle media streamed from the loopback media origin', () => {
  const mediaOrigin = 'http://127.0.0.1:4321/0123456789abcdef';
  const openStreamingPage = () => openMediaPage(undefined, { 'KeelsonMedia.origin': mediaOrigin });

  const ways = [
    ['a relative src property', (window) => { const v = window.document.createElement('video'); v.src = 'media/clip.webm'; return v; }],
    ['an absolute local address', (window) => { const v = window.document.createElement('video'); v.src = `${localUrl}/media/clip.webm`; return v; }],
    ['setAttribute', (window) => { const v = window.document.createElement('video'); v.setAttribute('src', '/media/clip.webm'); return v; }],
    ['new Audio(src)', (window) => new window.Audio('/media/clip.webm')],
    ['parsed markup', (window, world) => world.parse('video', '/media/clip.webm')],
  ];
  for (const [way, make] of ways) {
    it(`streams a bundle file given through ${way}, showing the page its own address`, async () => {
      const { page, world, window } = openStreamingPage();
      const element = make(window, world);
      const events = [];
      for (const type of ['loadedmetadata', 'error']) element.addEventListener(type, () => events.push(type));
      await settle();
      assert.equal(element.getAttribute('src'), `${mediaOrigin}/media/clip.webm`);
      assert.equal(element.getAttribute('crossorigin'), 'anonymous');
      assert.equal(element.src, `${localUrl}/media/clip.webm`);
      assert.equal(element.currentSrc, `${localUrl}/media/clip.webm`);
      assert.deepEqual(events, ['loadedmetadata']);
      assert.deepEqual(world.fetches, [], 'nothing is fetched into a blob');
      assert.deepEqual(page.prompts.filter((p) => p.type === 'KeelsonMedia.origin').length, 1);
    });
  }

  it('streams <source> children and asks native code for the origin once a document', async () => {
    const { page, world, window } = openStreamingPage();
    const video = world.parse('video');
    const source = world.parse('source', '/media/clip.webm?v=2#t=5', video);
    const loaded = [];
    video.addEventListener('loadedmetadata', () => loaded.push(video.currentSrc));
    await settle();
    assert.equal(source.getAttribute('src'), `${mediaOrigin}/media/clip.webm?v=2#t=5`);
    assert.equal(video.getAttribute('crossorigin'), 'anonymous');
    assert.equal(source.src, `${localUrl}/media/clip.webm?v=2#t=5`);
    assert.deepEqual(loaded, [`${localUrl}/media/clip.webm?v=2#t=5`]);

    new window.Audio('/sounds/tone.wav');
    window.document.createElement('audio').src = '/sounds/other.wav';
    assert.deepEqual(page.prompts.map((p) => p.type).filter((t) => t === 'KeelsonMedia.origin'), ['KeelsonMedia.origin']);
  });

  it("keeps the page's own cross-origin choice and lets go of a stream for another source", async () => {
    const { world, window } = openStreamingPage();
    const element = window.document.createElement('audio');
    window.Element.prototype.setAttribute.call(element, 'crossorigin', 'use-credentials');
    element.src = '/sounds/tone.wav';
    assert.equal(element.getAttribute('crossorigin'), 'use-credentials');

    element.src = 'https://cdn.example.com/music.mp3';
    assert.equal(element.src, 'https://cdn.example.com/music.mp3');
    assert.equal(element.getAttribute('src'), 'https://cdn.example.com/music.mp3');
    element.src = '/sounds/tone.wav';
    element.removeAttribute('src');
    assert.equal(element.src, '');
    await settle();
    assert.deepEqual(world.fetches, []);
  });

  it('fetches device files into blobs, and every local address when native code offers no origin', async () => {
    const device = `${localUrl}/_keelson_file_/data/Documents/voice.wav`;
    for (const [answers, address, expected] of [
      [{ 'KeelsonMedia.origin': mediaOrigin }, '/_keelson_file_/data/Documents/voice.wav', device],
      [{ 'KeelsonMedia.origin': '' }, '/sounds/tone.wav', tone],
      [{}, '/sounds/tone.wav', tone],
    ]) {
      const { world, window } = openMediaPage(undefined, answers);
      const element = new window.Audio(address);
      await answer(world, expected);
      assert.equal(element.getAttribute('src'), world.created[0], address);
      assert.equal(element.src, expected);
      assert.equal(element.currentSrc, expected);
      assert.equal(element.getAttribute('crossorigin'), null);
    }
  });
});
