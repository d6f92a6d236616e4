/*
 * One short sound of the bundle, played through Web Audio. The file is fetched from
 * the page's own origin and decoded once; each play starts a new buffer source, so
 * quick catches overlap instead of cutting each other off. (An <audio> element would
 * not do: WebKitGTK's media player cannot read the app's custom scheme.)
 *
 * Browsers start an AudioContext suspended until the player touches the page, so the
 * page calls unlock() from its pointer handler.
 */
(function (root) {
  'use strict';

  function createSound(address, status) {
    const AudioContextClass = root.AudioContext || root.webkitAudioContext;
    let context = null;
    let buffer = null;

    function failed(error) {
      status.errors.push('sound: ' + (error && error.message ? error.message : String(error)));
    }

    function load() {
      if (!AudioContextClass || typeof root.fetch !== 'function') return Promise.resolve(false);
      try {
        context = new AudioContextClass();
      } catch (error) {
        failed(error);
        return Promise.resolve(false);
      }
      return root.fetch(address)
        .then((response) => {
          if (!response.ok) throw new Error('HTTP ' + response.status + ' for ' + address);
          return response.arrayBuffer();
        })
        .then((bytes) => context.decodeAudioData(bytes))
        .then((decoded) => {
          buffer = decoded;
          status.soundLoaded = true;
          return true;
        })
        .catch((error) => {
          failed(error);
          return false;
        });
    }

    function unlock() {
      if (context && context.state === 'suspended') context.resume().catch(failed);
    }

    // rate: playback speed, 1 as recorded; lower plays it deeper and longer.
    function play(rate) {
      if (!context || !buffer) return false;
      unlock();
      try {
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.playbackRate.value = rate || 1;
        source.connect(context.destination);
        source.start();
      } catch (error) {
        failed(error);
        return false;
      }
      status.soundPlayed = true;
      return true;
    }

    // While the app is in the background nothing should keep the audio device busy.
    function suspend() {
      if (context && context.state === 'running') context.suspend().catch(failed);
    }

    return { load: load, unlock: unlock, play: play, suspend: suspend };
  }

  root.GameSound = { create: createSound };
})(this);
