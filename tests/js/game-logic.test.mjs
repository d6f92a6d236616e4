// The sample game's rules (App/Resources/public/game-logic.js): buoys appear, drift,
// bounce and sink; taps catch them and score; sinking costs lives until the game ends.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, it } from 'node:test';

const require = createRequire(import.meta.url);
const Logic = require('../../App/Resources/public/game-logic.js');
const { field, rules } = Logic;

// A random source that repeats the given values in order.
function sequence(...values) {
  let next = 0;
  return () => values[next++ % values.length];
}

// A game with one buoy at a chosen place and velocity (units a second).
function gameWithBuoy({ x, y, vx = 0, vy = 0, radius = 20 }) {
  const game = Logic.newGame(sequence(0.5));
  game.buoys.push({ id: 1, x, y, vx, vy, radius, age: 0 });
  game.spawnIn = Infinity;
  return game;
}

// Lets time pass in frames of a 60th of a second.
function run(game, seconds) {
  let sunk = 0;
  for (let t = 0; t < seconds - 1e-9; t += 1 / 60) sunk += Logic.advance(game, 1 / 60).sunk;
  return sunk;
}

describe('buoys', () => {
  it('come after the first delay, then one each spawn interval, inside the field', () => {
    const game = Logic.newGame(sequence(0, 0.999, 0.25, 0.75));
    run(game, rules.firstSpawnDelay - 0.05);
    assert.equal(game.buoys.length, 0);
    run(game, 0.1);
    assert.equal(game.buoys.length, 1);
    run(game, Logic.spawnInterval(0));
    assert.equal(game.buoys.length, 2);

    for (const buoy of game.buoys) {
      assert.ok(buoy.radius >= rules.minRadius && buoy.radius <= rules.maxRadius);
      assert.ok(buoy.x >= buoy.radius && buoy.x <= field.width - buoy.radius);
      assert.ok(buoy.y >= buoy.radius && buoy.y <= field.height - buoy.radius);
    }
    assert.notEqual(game.buoys[0].id, game.buoys[1].id);
  });

  it('bounce off every edge and stay inside the field', () => {
    const cases = [
      { name: 'left', x: 25, y: 270, vx: -100, vy: 0, flipped: 'vx' },
      { name: 'right', x: field.width - 25, y: 270, vx: 100, vy: 0, flipped: 'vx' },
      { name: 'top', x: 180, y: 25, vx: 0, vy: -100, flipped: 'vy' },
      { name: 'bottom', x: 180, y: field.height - 25, vx: 0, vy: 100, flipped: 'vy' },
    ];
    for (const { name, flipped, ...start } of cases) {
      const game = gameWithBuoy(start);
      const before = start[flipped];
      run(game, 0.2);
      const buoy = game.buoys[0];
      assert.equal(Math.sign(buoy[flipped]), -Math.sign(before), name);
      assert.ok(buoy.x >= buoy.radius && buoy.x <= field.width - buoy.radius, name);
      assert.ok(buoy.y >= buoy.radius && buoy.y <= field.height - buoy.radius, name);
    }
  });

  it('sink after their lifetime, each costing a life, and the last life ends the game', () => {
    const game = Logic.newGame(sequence(0.5));
    game.score = 7;
    for (let id = 1; id <= rules.lives; id += 1) {
      game.buoys.push({ id, x: 100, y: 100, vx: 0, vy: 0, radius: 20, age: rules.lifetime - 0.05 * id });
    }
    game.spawnIn = Infinity;

    assert.equal(Logic.advance(game, 0.06).sunk, 1);
    assert.equal(game.lives, rules.lives - 1);
    assert.equal(game.over, false);
    run(game, 0.5);
    assert.equal(game.lives, 0);
    assert.equal(game.over, true);
    assert.equal(game.best, 7);
    assert.deepEqual(game.buoys, []);

    // Nothing moves after the end.
    const elapsed = game.elapsed;
    assert.deepEqual(Logic.advance(game, 1), { sunk: 0 });
    assert.equal(game.elapsed, elapsed);
  });

  it('never sink unseen in one long frame: a stall counts as a short step', () => {
    const game = gameWithBuoy({ x: 100, y: 100 });
    assert.equal(Logic.advance(game, 30).sunk, 0);
    assert.equal(game.buoys.length, 1);
    assert.equal(game.elapsed, rules.maxStep);
    // Frames that went backwards or are not numbers move nothing.
    for (const seconds of [0, -1, NaN, undefined]) {
      assert.deepEqual(Logic.advance(game, seconds), { sunk: 0 });
    }
    assert.equal(game.elapsed, rules.maxStep);
  });

  it('come faster and move faster as the score grows, up to a limit', () => {
    assert.ok(Logic.spawnInterval(10) < Logic.spawnInterval(0));
    assert.equal(Logic.spawnInterval(10_000), rules.spawnInterval.fastest);
    assert.ok(Logic.buoySpeed(10) > Logic.buoySpeed(0));
    assert.equal(Logic.buoySpeed(10_000), rules.speed.fastest);
  });
});

describe('taps', () => {
  it('catch a buoy on its rim but not just outside it', () => {
    const cases = [
      { point: { x: 100, y: 100 }, caught: true },
      { point: { x: 120, y: 100 }, caught: true },
      { point: { x: 100 + 14.1, y: 100 + 14.1 }, caught: true },
      { point: { x: 120.5, y: 100 }, caught: false },
      { point: { x: 100 + 14.2, y: 100 + 14.2 }, caught: false },
    ];
    for (const { point, caught } of cases) {
      const game = gameWithBuoy({ x: 100, y: 100, radius: 20 });
      assert.equal(Logic.tap(game, point).caught, caught, JSON.stringify(point));
      assert.equal(game.buoys.length, caught ? 0 : 1);
      assert.equal(game.score, caught ? 1 : 0);
    }
  });

  it('catch only the buoy on top where two overlap', () => {
    const game = gameWithBuoy({ x: 100, y: 100 });
    game.buoys.push({ id: 2, x: 110, y: 100, vx: 0, vy: 0, radius: 20, age: 0 });
    const result = Logic.tap(game, { x: 105, y: 100 });
    assert.equal(result.buoy.id, 2);
    assert.deepEqual(game.buoys.map((buoy) => buoy.id), [1]);
  });

  it('score more for catches in a row; a miss on open water or a sunk buoy starts over', () => {
    assert.deepEqual([1, 2, 3, 4, 5, 6, 7, 13, 100].map(Logic.pointsForStreak), [1, 1, 1, 2, 2, 2, 3, 5, 5]);

    const game = Logic.newGame(sequence(0.5));
    game.spawnIn = Infinity;
    const catchOne = () => {
      game.buoys.push({ id: game.nextId++, x: 50, y: 50, vx: 0, vy: 0, radius: 20, age: 0 });
      return Logic.tap(game, { x: 50, y: 50 }).points;
    };
    assert.deepEqual([catchOne(), catchOne(), catchOne(), catchOne()], [1, 1, 1, 2]);
    assert.equal(game.score, 5);
    assert.equal(Logic.tap(game, { x: 300, y: 500 }).caught, false);
    assert.equal(catchOne(), 1);

    catchOne();
    catchOne();
    game.buoys.push({ id: game.nextId++, x: 200, y: 200, vx: 0, vy: 0, radius: 20, age: rules.lifetime });
    Logic.advance(game, 0.01);
    assert.equal(game.streak, 0);
    assert.equal(catchOne(), 1);
  });

  it('do nothing once the game is over', () => {
    const game = gameWithBuoy({ x: 100, y: 100 });
    game.over = true;
    assert.equal(Logic.tap(game, { x: 100, y: 100 }).caught, false);
    assert.equal(game.score, 0);
  });

  it('land where the pointer is on a canvas shown at any size or place', () => {
    const cases = [
      { bounds: { left: 0, top: 0, width: 360, height: 540 }, client: [90, 135], point: { x: 90, y: 135 } },
      { bounds: { left: 40, top: 80, width: 720, height: 1080 }, client: [400, 620], point: { x: 180, y: 270 } },
      { bounds: { left: 10, top: 20, width: 180, height: 270 }, client: [10, 290], point: { x: 0, y: 540 } },
    ];
    for (const { bounds, client, point } of cases) {
      assert.deepEqual(Logic.fieldPoint(client[0], client[1], bounds), point);
    }
  });
});

describe('restart', () => {
  it('starts a full game again and keeps the best score', () => {
    const game = Logic.newGame(sequence(0.5));
    run(game, 3);
    game.score = 12;
    game.lives = 0;
    game.over = true;

    const again = Logic.restart(game);
    assert.equal(again.score, 0);
    assert.equal(again.lives, rules.lives);
    assert.equal(again.over, false);
    assert.deepEqual(again.buoys, []);
    assert.equal(again.best, 12);
    assert.equal(again.random, game.random);
    run(again, rules.firstSpawnDelay + 0.05);
    assert.equal(again.buoys.length, 1);
  });
});
