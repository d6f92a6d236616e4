/*
 * The page of "Catch the buoy": draws the game of game-logic.js on the canvas, feeds
 * it the frames of requestAnimationFrame and the pointer's taps (touch, mouse or pen),
 * plays the catch sound, and talks to the app through native.js.
 *
 * window.gameStatus tells what happened, for anyone looking in (the end-to-end tests):
 *   configRead, platformCode, apiServerCount   jsb.getConfig answered
 *   portraitLocked                             OrientationPlugin.lockPortrait answered
 *   version                                    the bundle's version ("builtin" without updater)
 *   readyNotified                              KeelsonUpdater.notifyAppReady answered
 *   soundLoaded, soundPlayed                   the catch sound was decoded / started
 *   score, best, lives, over, paused, frames, restarts, errors
 *   buoys                                      where the buoys are, in the page's coordinates
 *                                              ({ clientX, clientY, radius }), to aim taps at
 * The app sends the document events "pause" (to the background) and "resume" (back);
 * the game loop stops in between.
 */
(function () {
  'use strict';

  const Logic = window.GameLogic;
  const field = Logic.field;

  const status = {
    configRead: false,
    platformCode: null,
    apiServerCount: 0,
    portraitLocked: false,
    version: null,
    readyNotified: false,
    soundLoaded: false,
    soundPlayed: false,
    score: 0,
    best: 0,
    lives: Logic.rules.lives,
    over: false,
    paused: false,
    frames: 0,
    restarts: 0,
    buoys: [],
    errors: [],
  };
  window.gameStatus = status;

  const canvas = document.getElementById('field');
  const context = canvas.getContext('2d');
  const view = {
    score: document.getElementById('score'),
    best: document.getElementById('best'),
    lives: document.getElementById('lives'),
    build: document.getElementById('build'),
    gameOver: document.getElementById('game-over'),
    finalScore: document.getElementById('final-score'),
    restart: document.getElementById('restart'),
  };
  const sound = window.GameSound.create('sounds/catch.wav', status);

  let game = Logic.newGame(Math.random, 0);
  let frameRequest = null;
  let lastFrameTime = null;
  // Rings where buoys were caught, fading out: { x, y, radius, age }.
  let splashes = [];

  // ------------------------------------------------------------------ drawing

  // The canvas keeps the field's units; its pixels follow the screen's density.
  function fitCanvas() {
    const density = window.devicePixelRatio || 1;
    canvas.width = Math.round(field.width * density);
    canvas.height = Math.round(field.height * density);
    context.setTransform(density, 0, 0, density, 0, 0);
  }

  function drawWater() {
    context.fillStyle = '#173447';
    context.fillRect(0, 0, field.width, field.height);
    context.strokeStyle = 'rgba(232, 241, 245, 0.06)';
    context.lineWidth = 2;
    const drift = (game.elapsed * 12) % 40;
    for (let y = -40 + drift; y < field.height; y += 40) {
      context.beginPath();
      context.moveTo(0, y);
      context.bezierCurveTo(field.width / 3, y - 10, (2 * field.width) / 3, y + 10, field.width, y);
      context.stroke();
    }
  }

  function drawBuoy(buoy) {
    const sunk = Logic.sinking(buoy);
    context.globalAlpha = 1 - 0.7 * sunk;
    const radius = buoy.radius * (1 - 0.35 * sunk);
    context.fillStyle = '#f2994a';
    context.beginPath();
    context.arc(buoy.x, buoy.y, radius, 0, 2 * Math.PI);
    context.fill();
    // A white band, so a buoy reads as one.
    context.fillStyle = '#fdf6ec';
    context.beginPath();
    context.arc(buoy.x, buoy.y, radius, -0.35 * Math.PI, 0.35 * Math.PI);
    context.arc(buoy.x, buoy.y, radius, 0.65 * Math.PI, 1.35 * Math.PI);
    context.fill();
    context.globalAlpha = 1;
  }

  function drawSplashes(seconds) {
    splashes = splashes.filter((splash) => (splash.age += seconds) < 0.4);
    for (const splash of splashes) {
      const progress = splash.age / 0.4;
      context.strokeStyle = 'rgba(232, 241, 245, ' + (1 - progress) + ')';
      context.lineWidth = 3;
      context.beginPath();
      context.arc(splash.x, splash.y, splash.radius * (1 + progress), 0, 2 * Math.PI);
      context.stroke();
    }
  }

  function render(seconds) {
    drawWater();
    for (const buoy of game.buoys) drawBuoy(buoy);
    drawSplashes(seconds);
  }

  function showBuoys() {
    const bounds = canvas.getBoundingClientRect();
    const scale = bounds.width / field.width;
    status.buoys = game.buoys.map((buoy) => ({
      clientX: bounds.left + buoy.x * scale,
      clientY: bounds.top + buoy.y * scale,
      radius: buoy.radius * scale,
    }));
  }

  function showScore() {
    status.score = game.score;
    status.best = game.best;
    status.lives = game.lives;
    status.over = game.over;
    view.score.textContent = String(game.score);
    view.best.textContent = String(game.best);
    view.lives.textContent = '\u2665'.repeat(game.lives) || '\u2013';
    view.finalScore.textContent = String(game.score);
    view.gameOver.hidden = !game.over;
  }

  // A player sees which bundle runs; the build's configuration stays in gameStatus.
  function showBuild() {
    view.build.textContent = 'bundle ' + (status.version || '\u2026');
  }

  // ------------------------------------------------------------------ the loop

  function frame(now) {
    frameRequest = window.requestAnimationFrame(frame);
    const seconds = lastFrameTime === null ? 0 : (now - lastFrameTime) / 1000;
    lastFrameTime = now;
    const events = Logic.advance(game, seconds);
    if (events.sunk > 0) sound.play(0.5);
    render(seconds);
    showScore();
    showBuoys();
    status.frames += 1;
  }

  function startLoop() {
    if (frameRequest !== null) return;
    lastFrameTime = null; // the time away does not count
    frameRequest = window.requestAnimationFrame(frame);
  }

  function stopLoop() {
    if (frameRequest === null) return;
    window.cancelAnimationFrame(frameRequest);
    frameRequest = null;
  }

  // ------------------------------------------------------------------ input

  function onPointerDown(event) {
    event.preventDefault();
    sound.unlock();
    if (status.paused) return;
    const point = Logic.fieldPoint(event.clientX, event.clientY, canvas.getBoundingClientRect());
    const result = Logic.tap(game, point);
    if (result.caught) {
      const buoy = result.buoy;
      splashes.push({ x: buoy.x, y: buoy.y, radius: buoy.radius, age: 0 });
      sound.play(1 + 0.1 * (result.points - 1));
    }
    showScore();
    showBuoys();
  }

  function restart() {
    game = Logic.restart(game);
    splashes = [];
    status.restarts += 1;
    showScore();
    showBuoys();
  }

  // ------------------------------------------------------------------ start

  fitCanvas();
  // A resized canvas starts blank; a paused game would show nothing until it resumes.
  window.addEventListener('resize', () => {
    fitCanvas();
    render(0);
  });
  canvas.addEventListener('pointerdown', onPointerDown);
  view.restart.addEventListener('click', restart);
  document.addEventListener('pause', () => {
    status.paused = true;
    stopLoop();
    sound.suspend();
  });
  document.addEventListener('resume', () => {
    status.paused = false;
    sound.unlock();
    startLoop();
  });

  render(0);
  showScore();
  showBuild();
  sound.load();
  // The game is up and drawn: the version fills in the build line when it comes.
  window.GameNative.connect(window.Keelson, status, showBuild);
  startLoop();
})();
