/*
 * The rules of "Catch the buoy", free of the page: buoys pop up on the water, drift
 * and bounce off the edges, and sink after a while. Tapping a buoy catches it and
 * scores; every buoy that sinks costs a life; the game is over when the lives are
 * gone. Catches in a row raise the points per catch, and the more the player has
 * scored the faster buoys come and move.
 *
 * Plain data in, plain data out: the page draws the state and feeds it time and taps;
 * Node's test runner loads the same file (module.exports) with its own random source.
 */
(function (root) {
  'use strict';

  const field = Object.freeze({ width: 360, height: 540 });

  const rules = Object.freeze({
    lives: 3,
    minRadius: 18,
    maxRadius: 30,
    lifetime: 3.2,            // seconds a buoy floats before it sinks
    firstSpawnDelay: 0.5,     // seconds before the first buoy
    spawnInterval: { start: 1.2, fastest: 0.45, perPoint: 0.02 }, // seconds
    speed: { start: 45, fastest: 170, perPoint: 3 },              // field units a second
    streakPerBonus: 3,        // catches in a row for each extra point
    maxBonus: 4,
    // A longer frame (a stall, a tab in the background) is cut to this, so buoys
    // never sink unseen in one jump.
    maxStep: 0.1,
  });

  function newGame(random, best) {
    return {
      random: random || Math.random,
      buoys: [],
      nextId: 1,
      score: 0,
      best: best || 0,
      lives: rules.lives,
      streak: 0,
      elapsed: 0,
      spawnIn: rules.firstSpawnDelay,
      over: false,
    };
  }

  // A fresh game that keeps the random source and the best score.
  function restart(state) {
    return newGame(state.random, Math.max(state.best, state.score));
  }

  function spawnInterval(score) {
    const interval = rules.spawnInterval;
    return Math.max(interval.fastest, interval.start - interval.perPoint * score);
  }

  function buoySpeed(score) {
    const speed = rules.speed;
    return Math.min(speed.fastest, speed.start + speed.perPoint * score);
  }

  // Points for a catch that makes a streak of that many catches in a row.
  function pointsForStreak(streak) {
    return 1 + Math.min(rules.maxBonus, Math.floor((streak - 1) / rules.streakPerBonus));
  }

  function spawnBuoy(state) {
    const random = state.random;
    const radius = rules.minRadius + (rules.maxRadius - rules.minRadius) * random();
    const heading = 2 * Math.PI * random();
    const speed = buoySpeed(state.score);
    const buoy = {
      id: state.nextId,
      x: radius + (field.width - 2 * radius) * random(),
      y: radius + (field.height - 2 * radius) * random(),
      vx: speed * Math.cos(heading),
      vy: speed * Math.sin(heading),
      radius: radius,
      age: 0,
    };
    state.nextId += 1;
    state.buoys.push(buoy);
    return buoy;
  }

  // Moves a coordinate by its velocity and reflects it off the edges [low, high].
  function bounce(position, velocity, low, high) {
    let next = position + velocity;
    let direction = 1;
    if (next < low) {
      next = low + (low - next);
      direction = -1;
    } else if (next > high) {
      next = high - (next - high);
      direction = -1;
    }
    return { position: Math.min(high, Math.max(low, next)), direction: direction };
  }

  function moveBuoy(buoy, seconds) {
    const x = bounce(buoy.x, buoy.vx * seconds, buoy.radius, field.width - buoy.radius);
    const y = bounce(buoy.y, buoy.vy * seconds, buoy.radius, field.height - buoy.radius);
    buoy.x = x.position;
    buoy.vx *= x.direction;
    buoy.y = y.position;
    buoy.vy *= y.direction;
    buoy.age += seconds;
  }

  // Lets time pass. Answers how many buoys sank in it.
  function advance(state, seconds) {
    if (state.over || !(seconds > 0)) return { sunk: 0 };
    const step = Math.min(seconds, rules.maxStep);
    state.elapsed += step;

    for (const buoy of state.buoys) moveBuoy(buoy, step);
    const floating = state.buoys.filter((buoy) => buoy.age < rules.lifetime);
    const sunk = state.buoys.length - floating.length;
    state.buoys = floating;
    if (sunk > 0) {
      state.streak = 0;
      state.lives = Math.max(0, state.lives - sunk);
      if (state.lives === 0) {
        state.over = true;
        state.best = Math.max(state.best, state.score);
        state.buoys = [];
        return { sunk: sunk };
      }
    }

    state.spawnIn -= step;
    while (state.spawnIn <= 0) {
      spawnBuoy(state);
      state.spawnIn += spawnInterval(state.score);
    }
    return { sunk: sunk };
  }

  function isInside(point, buoy) {
    const dx = point.x - buoy.x;
    const dy = point.y - buoy.y;
    return dx * dx + dy * dy <= buoy.radius * buoy.radius;
  }

  // A tap at a point of the field. The buoy drawn on top (the newest) is caught and
  // given back; a tap on open water breaks the streak.
  function tap(state, point) {
    if (state.over) return { caught: false, points: 0, buoy: null };
    for (let i = state.buoys.length - 1; i >= 0; i -= 1) {
      const buoy = state.buoys[i];
      if (!isInside(point, buoy)) continue;
      state.buoys.splice(i, 1);
      state.streak += 1;
      const points = pointsForStreak(state.streak);
      state.score += points;
      state.best = Math.max(state.best, state.score);
      return { caught: true, points: points, buoy: buoy };
    }
    state.streak = 0;
    return { caught: false, points: 0, buoy: null };
  }

  // A pointer position in the viewport as a point of the field, for a canvas shown
  // at bounds (its getBoundingClientRect()), whatever size the page scaled it to.
  function fieldPoint(clientX, clientY, bounds) {
    return {
      x: ((clientX - bounds.left) * field.width) / bounds.width,
      y: ((clientY - bounds.top) * field.height) / bounds.height,
    };
  }

  // How far a buoy has sunk, 0 (just up) to 1 (gone), for drawing.
  function sinking(buoy) {
    return Math.min(1, buoy.age / rules.lifetime);
  }

  const api = {
    field: field,
    rules: rules,
    newGame: newGame,
    restart: restart,
    advance: advance,
    tap: tap,
    isInside: isInside,
    fieldPoint: fieldPoint,
    sinking: sinking,
    pointsForStreak: pointsForStreak,
    spawnInterval: spawnInterval,
    buoySpeed: buoySpeed,
  };

  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.GameLogic = api;
})(this);
