// The page's own script: the file drawn as the plug-in's waterfall with
// three.js (the same box, mapping, camera, colour map, row lines, axes and
// labels), turned by a drag and zoomed by the wheel as in the dialog, and
// as a flat spectrogram in canvas 2D that zooms and pans in time and
// frequency, taking finer columns from the page's pyramid as it zooms in.
// Its only input is the data written into the page.
(function () {
  'use strict';

  var PI = Math.PI, HALF_PI = PI / 2, TWO_PI = 2 * PI;
  // A wheel's notch as browsers scroll it, in pixels; a trackpad sends the
  // same distance in many small events, and each counts for its share.
  var WHEEL_NOTCH = 100;
  var TURN_STEP = PI / 36;  // an arrow key turns 5 degrees
  // The 3D surface takes every second frequency row of the pyramid's
  // coarsest level: what a browser turns smoothly.
  var SURFACE_POOL = 2;

  var grid = JSON.parse(document.getElementById('tamrisk-grid').textContent);
  // The graph's own numbers, as the page's writer takes them from it.
  var G = grid.graph;
  var NO_LEVEL = grid.noLevel;
  var stage = document.getElementById('stage');
  var labelLayer = document.getElementById('labels');
  var readout = document.getElementById('readout');
  var notice = document.getElementById('notice');
  var resolution = document.getElementById('resolution');

  // --- the data -----------------------------------------------------------
  function decodeLevels(text, n) {
    var bytes = atob(text);
    var out = new Float32Array(n);
    for (var i = 0; i < n; ++i) {
      var u = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
      var q = u >= 32768 ? u - 65536 : u;
      out[i] = q === NO_LEVEL ? NaN : q / 10;
    }
    return out;
  }
  // A file's page: levels of the same span and log frequency rows, each
  // twice as many columns as the one before; decoded when first shown.
  var pyr = grid.pyramid || null;
  if (pyr) {
    pyr.rows = pyr.edges.length - 1;
    pyr.l0 = Math.log10(pyr.edges[0]);
    pyr.l1 = Math.log10(pyr.edges[pyr.rows]);
    pyr.levels.forEach(function (l) { l.dt = (pyr.end - pyr.start) / l.columns; l.values = null; });
  }
  function levelValues(l) {
    if (!l.values) { l.values = decodeLevels(l.levels, l.columns * pyr.rows); l.levels = null; }
    return l.values;
  }

  // The grid the waterfall draws, newest row first: the live view's
  // history as written, or a file's coarsest level with its rows pooled.
  var rows = grid.rows, cols = grid.cols, levels;
  if (pyr) {
    var base = pyr.levels[0], bv = levelValues(base), R = pyr.rows;
    rows = base.columns;
    cols = Math.floor(R / SURFACE_POOL);
    levels = new Float32Array(rows * cols);
    grid.freqs = []; grid.rowCoords = []; grid.rowStarts = []; grid.rowEnds = [];
    for (var j0 = 0; j0 < cols; ++j0) grid.freqs.push(pyr.edges[j0 * SURFACE_POOL]);
    grid.freqTop = pyr.edges[cols * SURFACE_POOL];
    for (var k0 = 0; k0 < rows; ++k0) {
      var x0 = rows - 1 - k0, at0 = pyr.start + x0 * base.dt;
      grid.rowStarts.push(at0); grid.rowEnds.push(at0 + base.dt); grid.rowCoords.push(at0 + base.dt / 2);
      for (var j1 = 0; j1 < cols; ++j1) {
        var m0 = -Infinity;
        for (var q0 = 0; q0 < SURFACE_POOL; ++q0) m0 = Math.max(m0, bv[x0 * R + j1 * SURFACE_POOL + q0]);
        levels[k0 * cols + j1] = m0;
      }
    }
    grid.rowsWithData = rows;
  } else {
    levels = decodeLevels(grid.levels, rows * cols);
  }
  function level(r, c) { return levels[r * cols + c]; }

  // Rows in increasing order of their coordinate, as the frame walks them:
  // ages grow with the row index, file times fall with it.
  var order = [];
  for (var r0 = 0; r0 < rows; ++r0) order.push(r0);
  if (grid.overview) order.reverse();
  var xDirection = grid.overview ? 1 : -1;
  // The flat view runs in file time, oldest first, over the rows that hold
  // analysed frames (the live view's history is full from the start).
  var timeOrder = [];
  for (var r1 = rows - 1; r1 >= 0; --r1) if (r1 < grid.rowsWithData) timeOrder.push(r1);

  // --- the colour map: the graph's, from dark blue to dark red ---------
  var colorMap = G.colorMap;
  function levelColor(v, bottom, top) {
    var x = ((v - bottom) / (top - bottom)) * colorMap.length;
    var index = x < 0 ? Math.ceil(x) : Math.floor(x);
    if (!(index >= 0)) index = 0;  // not a number counts as below
    if (index > colorMap.length - 1) index = colorMap.length - 1;
    return colorMap[index];
  }

  // --- axis bounds, as the graph works them out ------------------------
  function roundHalfUp(x) { var f = Math.floor(x); return x - f - 0.5 < 0 ? f : Math.ceil(x); }
  function linearBounds(lo, hi) {
    if (lo === hi) return [lo, hi];
    var step = Math.pow(10, roundHalfUp(Math.log10(hi - lo)) - 1);
    return [Math.floor(lo / step) * step, Math.ceil(hi / step) * step];
  }
  var limits = grid.limits;
  var zMin = limits[4], zMax = limits[5];
  var axis = {};
  function updateAxes() {
    var x = linearBounds(limits[0], limits[1]);
    var z = linearBounds(zMin, zMax);
    axis.xMin = x[0]; axis.xMax = x[1];
    axis.yMin = limits[2] > 1 ? Math.log10(limits[2]) : 1;
    axis.yMax = limits[3] > 1 ? Math.log10(limits[3]) : 0;
    axis.zMin = z[0]; axis.zMax = z[1];
    axis.xCenter = (axis.xMin + axis.xMax) / 2;
    axis.yCenter = (axis.yMin + axis.yMax) / 2;
    axis.zCenter = (axis.zMin + axis.zMax) / 2;
    // The colour range is the graph's single-precision copy of the bounds.
    axis.colorBottom = Math.fround(axis.zMin);
    axis.colorTop = Math.fround(axis.zMax);
  }

  // Visible rows (linear time axis) and columns (log frequency axis).
  var visible = (function () {
    var v = { rows: [], xs: [], cols: [], ys: [] };
    return v;
  })();
  function findVisible() {
    var lo = axis.xMin, hi = axis.xMax, first = 0, last = order.length - 1;
    var coord = function (k) { return grid.rowCoords[order[k]]; };
    while (first < order.length && coord(first) < lo) ++first;
    while (last >= 0 && coord(last) > hi) --last;
    visible.rows = []; visible.xs = [];
    for (var k = first; k <= last; ++k) { visible.rows.push(order[k]); visible.xs.push(coord(k)); }
    var f = grid.freqs, c0 = 0, c1 = f.length - 1;
    while (c0 < f.length && Math.log10(f[c0] + 1e-20) < axis.yMin) ++c0;
    while (c1 >= 0 && Math.log10(f[c1]) > axis.yMax) --c1;
    // The column just below the axis's start holds the start (the 0 Hz
    // column: all from 0 up to the next one); left out, a low tone would
    // vanish, so it is drawn from the start, as the graph does.
    if (c0 > 0 && c0 < f.length && c0 <= c1) --c0;
    visible.cols = []; visible.ys = [];
    // On the log axis the last visible column gets no coordinate of its
    // own: the surface ends one column before it.
    for (var c = c0; c < c1; ++c) { visible.cols.push(c); visible.ys.push(Math.max(Math.log10(f[c] + 1e-20), axis.yMin)); }
  }

  // --- three.js scene --------------------------------------------------
  // Without WebGL (switched off, or no driver) the page says so and draws
  // the flat view alone.
  var renderer = null;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  } catch (e) {
    renderer = null;
  }
  if (renderer) {
    renderer.setClearColor(new THREE.Color(12 / 255, 12 / 255, 12 / 255), 1);
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    stage.insertBefore(renderer.domElement, labelLayer);
  }
  var flat = document.createElement('canvas');
  flat.style.display = 'none';
  stage.insertBefore(flat, labelLayer);
  // The hovered cell's mark, over either view.
  var mark = document.createElement('canvas');
  mark.className = 'mark';
  stage.insertBefore(mark, labelLayer);

  var scene = new THREE.Scene();
  // The graph's perspective: its field of view, and its near and far
  // planes as shares of the eye's distance.
  var FIELD_OF_VIEW = 2 * G.halfFieldOfView * 180 / PI;
  var camera = new THREE.PerspectiveCamera(FIELD_OF_VIEW, 1, G.nearPlaneFactor, G.farPlaneFactor);
  var surfaceGeometry = new THREE.BufferGeometry();
  var surface = new THREE.Mesh(surfaceGeometry, new THREE.MeshBasicMaterial({
    vertexColors: THREE.VertexColors, side: THREE.DoubleSide }));
  var rowLineGeometry = new THREE.BufferGeometry();
  var rowLines = new THREE.LineSegments(rowLineGeometry, new THREE.LineBasicMaterial({ color: 0x808080 }));
  var singleRowGeometry = new THREE.BufferGeometry();
  var singleRow = new THREE.LineSegments(singleRowGeometry, new THREE.LineBasicMaterial({
    vertexColors: THREE.VertexColors }));
  var frameGeometry = new THREE.BufferGeometry();
  var frameLines = new THREE.LineSegments(frameGeometry, new THREE.LineBasicMaterial({ color: 0xffffff }));
  // Drawn in the frame's order: surface, row lines, then box and ticks.
  surface.renderOrder = 0; rowLines.renderOrder = 1; singleRow.renderOrder = 0; frameLines.renderOrder = 2;
  [surface, rowLines, singleRow, frameLines].forEach(function (o) { o.frustumCulled = false; scene.add(o); });

  var view = {
    width: 1, height: 1, azimuth: 0, elevation: 0, zoom: Math.SQRT2, eyeDistance: 1.0,
    mode: grid.spectrogram ? 'spectrogram' : 'waterfall'
  };
  function resetCamera() {
    var el = grid.camera.elevation * PI / 180;
    if (grid.camera.elevation === 90 || el > G.topViewSnap) el = HALF_PI;
    if (el < -G.topViewSnap) el = -G.topViewSnap;
    view.azimuth = grid.camera.azimuth * PI / 180;
    view.elevation = el;
    view.zoom = grid.camera.zoom;
  }

  function boxHeight() { return view.width > 0 ? view.height / view.width : 0; }
  function scales() {
    return {
      x: xDirection / (axis.xMax - axis.xMin),
      y: -1 / (axis.yMax - axis.yMin),
      z: (1 / (axis.zMax - axis.zMin)) * boxHeight()
    };
  }
  function eyeDistance() { var a = boxHeight(); return view.zoom * Math.sqrt(2 + a * a); }

  // The surface: one vertex per visible grid point, coloured by its own
  // level; each cell two triangles of the quadrilateral the frame draws.
  var nR = 0, nC = 0;
  function buildSurface() {
    findVisible();
    nR = Math.max(visible.rows.length - 1, 0);
    nC = Math.max(visible.cols.length - 1, 0);
    var rowsShown = visible.rows.length, colsShown = visible.cols.length;
    var count = rowsShown * colsShown;
    surfaceGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
    surfaceGeometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
    var quads = [], lines = [];
    var step = Math.max(1, Math.floor(nR / 10));
    for (var k = 0; k < nR; ++k)
      for (var j = 0; j < nC; ++j) {
        var a = k * colsShown + j, b = (k + 1) * colsShown + j, c = b + 1, d = a + 1;
        quads.push(a, b, c, a, c, d);
        if (k !== 0 && k % step === 0) lines.push(d, a);
      }
    var big = count > 65535;
    surfaceGeometry.setIndex(new THREE.BufferAttribute(big ? new Uint32Array(quads) : new Uint16Array(quads), 1));
    rowLineGeometry.setAttribute('position', surfaceGeometry.getAttribute('position'));
    rowLineGeometry.setIndex(new THREE.BufferAttribute(big ? new Uint32Array(lines) : new Uint16Array(lines), 1));
    // One row in view: a chain of coloured segments along it, nothing else.
    var single = [];
    if (nR === 0 && rowsShown === 1) for (var s = 0; s < nC; ++s) single.push(s + 1, s);
    singleRowGeometry.setAttribute('position', surfaceGeometry.getAttribute('position'));
    singleRowGeometry.setAttribute('color', surfaceGeometry.getAttribute('color'));
    singleRowGeometry.setIndex(new THREE.BufferAttribute(new Uint16Array(single), 1));
    surface.visible = nR > 0 && nC > 0;
    rowLines.visible = surface.visible;
    singleRow.visible = single.length > 0;
    placeSurface();
  }
  // The surface stays in its box, as the graph draws it: a level outside
  // the axis at the nearer end, not a number on the floor (where its colour,
  // the bottom one, puts it too).
  function levelOnAxis(v) {
    if (v >= axis.zMax) return axis.zMax;
    if (v > axis.zMin) return v;
    return axis.zMin;
  }
  // Positions and colours follow the window's aspect and the level range.
  function placeSurface() {
    var sc = scales();
    var pos = surfaceGeometry.getAttribute('position'), col = surfaceGeometry.getAttribute('color');
    var p = pos.array, q = col.array, n = 0;
    var colsShown = visible.cols.length;
    for (var k = 0; k < visible.rows.length; ++k) {
      var mx = (visible.xs[k] - axis.xCenter) * sc.x;
      for (var j = 0; j < colsShown; ++j, n += 3) {
        var v = level(visible.rows[k], visible.cols[j]);
        var rgb = levelColor(v, axis.colorBottom, axis.colorTop);
        p[n] = mx;
        p[n + 1] = (levelOnAxis(v) - axis.zCenter) * sc.z;
        p[n + 2] = (visible.ys[j] - axis.yCenter) * sc.y;
        q[n] = rgb[0]; q[n + 1] = rgb[1]; q[n + 2] = rgb[2];
      }
    }
    pos.needsUpdate = true;
    col.needsUpdate = true;
    surfaceGeometry.computeBoundingSphere();
  }

  // --- ticks, box and labels -------------------------------------------
  // Time as the PNG writes it: seconds, or m:ss and h:mm:ss once the span
  // reaches two minutes, with as many decimals as the step needs.
  function niceStep(least, clock) {
    if (clock && least >= 1) {
      var cs = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
      for (var i = 0; i < cs.length; ++i) if (cs[i] >= least) return cs[i];
      return Math.ceil(least / 3600) * 3600;
    }
    var decade = Math.pow(10, Math.floor(Math.log10(least))), ms = [1, 2, 5, 10];
    for (var k = 0; k < ms.length; ++k) if (ms[k] * decade >= least * (1 - 1e-9)) return ms[k] * decade;
    return 10 * decade;
  }
  function stepDecimals(step) {
    var d = 0;
    while (d < 4 && Math.abs(step * Math.pow(10, d) - Math.round(step * Math.pow(10, d))) > 1e-6) ++d;
    return d;
  }
  function timeText(t, step, clock) {
    var d = stepDecimals(step), scale = Math.pow(10, d);
    var units = Math.round(t * scale);
    if (units === 0) units = 0;  // no "-0"
    if (!clock) return (units / scale).toFixed(d);
    var perMinute = 60 * scale, perHour = 3600 * scale;
    var h = Math.floor(units / perHour), m = Math.floor((units - h * perHour) / perMinute);
    var sec = (units - h * perHour - m * perMinute) / scale;
    var st = sec.toFixed(d);
    if (sec < 10) st = '0' + st;
    return h > 0 ? h + ':' + (m < 10 ? '0' : '') + m + ':' + st : m + ':' + st;
  }
  function isClock(t1) { return t1 >= 120; }
  function timeUnit(clock, t1) { return clock ? (t1 >= 3600 ? 'h:mm:ss' : 'm:ss') : 's'; }
  function timeTicks(t0, t1, most, clock) {
    var step = niceStep(Math.max(t1 - t0, 1e-3) / Math.max(most, 1), clock);
    var t = [];
    for (var v = Math.ceil(t0 / step - 1e-9) * step; v <= t1 + 1e-9 * step; v += step) t.push(Math.abs(v) < 1e-12 ? 0 : v);
    return { values: t, text: function (x) { return timeText(x, step, clock); } };
  }
  // Level ticks on whole steps, whatever Z Min is.
  function levelTicks() {
    var t = [];
    for (var v = Math.ceil(zMin / G.levelStep - 1e-9) * G.levelStep; v <= zMax + 1e-9 && t.length < G.mostLevelTicks; v += G.levelStep)
      t.push(v === 0 ? 0 : v);
    return t;
  }
  function wholeText(v) { return v.toFixed(0); }
  var ticks = {};
  function updateTicks() {
    if (grid.overview) {
      var clock = isClock(limits[1]), tt = timeTicks(limits[0], limits[1], 5, clock);
      ticks.x = { values: tt.values, text: tt.text, unit: timeUnit(clock, limits[1]), log: false };
    } else {
      ticks.x = { values: G.timeTicks, text: wholeText, unit: 's', log: false };
    }
    ticks.y = { values: G.frequencyTicks, text: wholeText, unit: 'Hz', log: true };
    ticks.z = { values: levelTicks(), text: wholeText, unit: 'dBFS', log: false };
  }

  // Which box edges carry the ticks, and which way they point: towards the
  // camera's side of the box.
  function viewSide() {
    if (view.elevation === HALF_PI) return { top: true, zSide: -1, xSide: 1 };
    return { top: false, zSide: view.azimuth <= 0 ? -1 : 1,
             xSide: -HALF_PI < view.azimuth && view.azimuth <= HALF_PI ? 1 : -1 };
  }

  var labelDivs = [];
  function buildFrame() {
    var sc = scales(), h = boxHeight();
    var x0 = -0.5, x1 = 0.5, z0 = -0.5, z1 = 0.5, y0 = -0.5 * h, y1 = 0.5 * h;
    var side = viewSide();
    var seg = [];
    function line(a, b, c, d, e, f) { seg.push(a, b, c, d, e, f); }
    if (side.top) {
      line(x0, y1, z1, x0, y1, z0); line(x1, y1, z0, x0, y1, z0);
      line(x1, y1, z0, x1, y1, z1); line(x0, y1, z1, x1, y1, z1);
    } else {
      line(x0, y0, z0, x1, y0, z0); line(x0, y0, z0, x0, y0, z1); line(x0, y0, z0, x0, y1, z0);
      line(x1, y0, z1, x1, y0, z0); line(x1, y0, z1, x0, y0, z1); line(x0, y1, z1, x0, y1, z0);
      line(x0, y1, z1, x0, y0, z1);
    }
    var level0 = side.top ? y1 : y0;
    var nearZ = side.zSide < 0 ? z0 : z1;
    var tickZ = (z1 - z0) / 30 * side.zSide, tickX = (x1 - x0) / 30 * side.xSide;
    var labels = [];
    function axisTicks(t, lo, hi, center, scale, place) {
      for (var i = 0; i < t.values.length; ++i) {
        var v = t.values[i], p = t.log ? Math.log10(v) : v;
        if (!(p >= lo && p <= hi)) continue;
        var m = (p - center) * scale;
        var text = t.text(v);
        if (i === 0 && t.values.length >= 2) text += ' ' + t.unit;
        place(m, text);
      }
    }
    axisTicks(ticks.x, axis.xMin, axis.xMax, axis.xCenter, sc.x, function (m, text) {
      labels.push({ at: [m, level0, nearZ + 4 * tickZ], text: text });
      line(m, level0, nearZ, m, level0, nearZ + tickZ);
    });
    var yEdge = side.xSide > 0 ? x1 : x0;
    axisTicks(ticks.y, axis.yMin, axis.yMax, axis.yCenter, sc.y, function (m, text) {
      labels.push({ at: [yEdge + 4 * tickX, level0, m], text: text });
      line(yEdge, level0, m, yEdge + tickX, level0, m);
    });
    if (!side.top)
      axisTicks(ticks.z, axis.zMin, axis.zMax, axis.zCenter, sc.z, function (m, text) {
        labels.push({ at: [x0, m, nearZ + 4 * tickZ], text: text });
        line(x0, m, nearZ, x0, m, nearZ + tickZ);
      });
    frameGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(seg), 3));
    while (labelDivs.length < labels.length) {
      var div = document.createElement('div');
      labelLayer.appendChild(div);
      labelDivs.push(div);
    }
    for (var i = 0; i < labelDivs.length; ++i) {
      var d = labelDivs[i];
      if (i < labels.length) { d.textContent = labels[i].text; d._at = labels[i].at; } else { d._at = null; }
    }
  }
  // A label's first character starts at the projected raster position, on
  // its baseline; one whose position lies outside the view volume is not
  // drawn, as a bitmap at an invalid raster position.
  var baseline = 0.82;  // of the font size, from the top of a 1em line box
  function placeLabels() {
    var v = new THREE.Vector3();
    var fontPx = 13;
    for (var i = 0; i < labelDivs.length; ++i) {
      var d = labelDivs[i];
      if (!d._at || view.mode !== 'waterfall') { d.style.display = 'none'; continue; }
      v.set(d._at[0], d._at[1], d._at[2]).project(camera);
      if (!(Math.abs(v.x) <= 1 && Math.abs(v.y) <= 1 && v.z >= -1 && v.z <= 1)) { d.style.display = 'none'; continue; }
      d.style.display = '';
      d.style.left = Math.round((v.x + 1) / 2 * view.width) + 'px';
      d.style.top = Math.round((1 - v.y) / 2 * view.height - baseline * fontPx) + 'px';
    }
  }

  // --- camera ------------------------------------------------------------
  function placeCamera() {
    view.eyeDistance = eyeDistance();
    var d = view.eyeDistance, el = view.elevation, az = view.azimuth;
    camera.position.set(d * Math.cos(el) * Math.cos(az), d * Math.sin(el), d * Math.cos(el) * Math.sin(az));
    camera.up.set(0, 1, 0);
    camera.lookAt(0, 0, 0);
  }
  // The projection follows the eye distance only when the window changes
  // size, and then the distance as it was before the change.
  function resize() {
    var w = Math.max(1, stage.clientWidth), h = Math.max(1, stage.clientHeight);
    if (w === view.width && h === view.height) return;
    var previous = view.eyeDistance;
    view.width = w; view.height = h;
    if (renderer) renderer.setSize(w, h);
    [flat, mark].forEach(function (c) { c.width = w; c.height = h; c.style.width = w + 'px'; c.style.height = h + 'px'; });
    var near = previous * G.nearPlaneFactor;
    camera.aspect = w / h;
    camera.near = near;
    camera.far = previous * G.farPlaneFactor;
    camera.fov = FIELD_OF_VIEW;
    camera.updateProjectionMatrix();
    placeSurface();
    view.eyeDistance = eyeDistance();
    requestDraw();
  }

  function turnBy(dAzimuth, dElevation) {
    var az = view.azimuth + dAzimuth;
    if (az > PI) az -= TWO_PI; else if (az < -PI) az += TWO_PI;
    var el = view.elevation + dElevation;
    if (el > HALF_PI) el = HALF_PI; else if (el < -HALF_PI) el = -HALF_PI;
    if (el > G.topViewSnap) el = HALF_PI;
    view.azimuth = az;
    view.elevation = el;
  }
  function dragRotate(lastX, lastY, x, y) {
    var w = view.width, h = view.height;
    if (w === 0 || h === 0) return;
    turnBy(-(lastX - x) * G.dragTurnAcrossWidth / w, -(lastY - y) * G.dragTurnAcrossHeight / h);
  }
  function zoomBy(steps) {
    var z = view.zoom + steps * G.zoomStep;
    view.zoom = Math.min(Math.max(z, G.zoomMin), G.zoomMax);
  }

  // --- the flat view's span: time, and log frequency -----------------------
  function fullSpan() {
    if (pyr) return { t0: pyr.start, t1: pyr.end, f0: pyr.l0, f1: pyr.l1 };
    var n = timeOrder.length;
    var t0 = n ? grid.rowStarts[timeOrder[0]] : 0, t1 = n ? grid.rowEnds[timeOrder[n - 1]] : 1;
    if (!(t1 > t0)) t1 = t0 + 1;
    return { t0: t0, t1: t1, f0: Math.log10(Math.max(limits[2], 1)), f1: Math.log10(Math.max(limits[3], 10)) };
  }
  // The narrowest spans: sixteen of the finest columns, and a 64th of the
  // frequency axis.
  function leastTime() {
    if (pyr) return 16 * pyr.levels[pyr.levels.length - 1].dt;
    var f = fullSpan();
    return 16 * (f.t1 - f.t0) / Math.max(timeOrder.length, 1);
  }
  function fit(s, a, b, lo, hi, least) {
    var w = Math.min(Math.max(s[b] - s[a], least), hi - lo), c = (s[a] + s[b]) / 2;
    s[a] = c - w / 2; s[b] = c + w / 2;
    if (s[a] < lo) { s[a] = lo; s[b] = lo + w; }
    if (s[b] > hi) { s[b] = hi; s[a] = hi - w; }
  }
  function clampSpan() {
    var s = view.span, f = fullSpan();
    fit(s, 't0', 't1', f.t0, f.t1, Math.min(leastTime(), f.t1 - f.t0));
    fit(s, 'f0', 'f1', f.f0, f.f1, (f.f1 - f.f0) / 64);
  }
  // Zooms by `factor` (below 1: closer) about the point at fractions ax
  // (from the left) and ay (from the top) of the plot.
  function zoomSpan(factor, ax, ay, which) {
    var s = view.span;
    if (which !== 'frequency') {
      var t = s.t0 + ax * (s.t1 - s.t0), w = (s.t1 - s.t0) * factor;
      s.t0 = t - ax * w; s.t1 = s.t0 + w;
    }
    if (which !== 'time') {
      var f = s.f1 - ay * (s.f1 - s.f0), h = (s.f1 - s.f0) * factor;
      s.f1 = f + ay * h; s.f0 = s.f1 - h;
    }
    clampSpan();
  }
  function panSpan(dx, dy) {
    var s = view.span, dt = dx * (s.t1 - s.t0), df = dy * (s.f1 - s.f0);
    s.t0 += dt; s.t1 += dt; s.f0 += df; s.f1 += df;
    clampSpan();
  }
  function resetView() {
    resetCamera();
    view.span = fullSpan();
    requestDraw();
  }

  // --- drawing -------------------------------------------------------------
  var drawPending = false, firstFrameDone = false;
  var hover = null;  // where the mouse is over the drawing, client pixels
  function requestDraw() {
    if (drawPending) return;
    drawPending = true;
    window.requestAnimationFrame(draw);
  }
  function draw() {
    drawPending = false;
    if (!renderer) view.mode = 'spectrogram';
    var waterfall = view.mode === 'waterfall';
    if (renderer) renderer.domElement.style.display = waterfall ? '' : 'none';
    flat.style.display = waterfall ? 'none' : '';
    if (waterfall) {
      placeCamera();
      buildFrame();
      renderer.render(scene, camera);
      placeLabels();
      resolution.textContent = '3D: ' + rows.toLocaleString('en') + ' time rows \u00d7 ' + cols + ' frequency columns';
    } else {
      placeLabels();
      drawSpectrogram();
    }
    // The readout follows what the view now shows under a still pointer.
    if (hover) showReadout(cellAt(hover.x, hover.y));
    else drawMark(null);
    if (!firstFrameDone) {
      firstFrameDone = true;
      // When the first picture is on the screen (for whoever measures it).
      window.requestAnimationFrame(function () {
        document.documentElement.setAttribute('data-first-frame-ms', performance.now().toFixed(1));
      });
    }
    var s = view.span;
    document.documentElement.setAttribute('data-view',
      waterfall ? view.azimuth.toFixed(6) + ' ' + view.elevation.toFixed(6) + ' ' + view.zoom.toFixed(4)
                : 'spectrogram ' + [s.t0, s.t1, Math.pow(10, s.f0), Math.pow(10, s.f1)].map(function (v) { return v.toPrecision(7); }).join(' '));
  }

  // --- the flat spectrogram ------------------------------------------------
  // The flat view's source for a span drawn `width` pixels wide: the
  // coarsest level of the pyramid that still gives every pixel a column of
  // its own (else the finest), or the history as it is.
  function flatSource(span, width) {
    if (pyr) {
      var k = 0;
      while (k + 1 < pyr.levels.length && (span.t1 - span.t0) / pyr.levels[k].dt < width) ++k;
      var l = pyr.levels[k], R = pyr.rows, v = levelValues(l);
      return {
        level: k, columns: l.columns, rows: R, dt: l.dt,
        colAt: function (t) { return Math.floor((t - pyr.start) / l.dt + 1e-9); },
        rowAt: function (lf) { return Math.floor((lf - pyr.l0) / (pyr.l1 - pyr.l0) * R + 1e-9); },
        colTimes: function (c) { return [pyr.start + c * l.dt, pyr.start + (c + 1) * l.dt]; },
        rowFreqs: function (r) { return [pyr.edges[r], pyr.edges[r + 1]]; },
        value: function (c, r) { return v[c * R + r]; }
      };
    }
    var n = timeOrder.length, f = fullSpan();
    return {
      level: 0, columns: n, rows: cols, dt: (f.t1 - f.t0) / Math.max(n, 1),
      colAt: function (t) {
        if (!n || t < grid.rowStarts[timeOrder[0]]) return -1;
        var lo = 0, hi = n;  // the first row that ends after t
        while (lo < hi) { var mid = (lo + hi) >> 1; if (grid.rowEnds[timeOrder[mid]] > t) hi = mid; else lo = mid + 1; }
        return lo;
      },
      rowAt: function (lf) { return columnOf(Math.pow(10, lf)); },
      colTimes: function (c) { var r = timeOrder[c]; return [grid.rowStarts[r], grid.rowEnds[r]]; },
      rowFreqs: function (r) { return [grid.freqs[r], r + 1 < cols ? grid.freqs[r + 1] : grid.freqTop]; },
      value: function (c, r) { return level(timeOrder[c], r); }
    };
  }
  var colorBytes = colorMap.map(function (c) { return [Math.round(c[0] * 255), Math.round(c[1] * 255), Math.round(c[2] * 255)]; });
  function colorIndex(v, bottom, top) {
    var x = ((v - bottom) / (top - bottom)) * colorMap.length;
    var index = x < 0 ? Math.ceil(x) : Math.floor(x);
    if (!(index >= 0)) index = 0;
    return index > colorMap.length - 1 ? colorMap.length - 1 : index;
  }

  var plot = { left: 0, top: 0, width: 0, height: 0 };
  // What each pixel column and row of the plot covers of the source.
  var flatMap = null;
  function frequencyTicks(f0, f1) {
    var sets = [[1, 2, 5], [1, 2, 3, 4, 5, 6, 7, 8, 9]];
    for (var i = 0; i < sets.length; ++i) {
      var out = [];
      for (var e = 0; e <= 5; ++e)
        sets[i].forEach(function (m) { var v = m * Math.pow(10, e), lv = Math.log10(v); if (lv >= f0 - 1e-9 && lv <= f1 + 1e-9) out.push(v); });
      if (out.length >= 3) return out;
    }
    // A narrow band: even steps in Hz.
    var lo = Math.pow(10, f0), hi = Math.pow(10, f1), step = niceStep((hi - lo) / 4, false), t = [];
    for (var v = Math.ceil(lo / step) * step; v <= hi + 1e-9; v += step) t.push(Number(v.toPrecision(9)));
    return t;
  }
  function hzText(v) { return v >= 1000 ? Number((v / 1000).toPrecision(6)) + 'k' : String(Number(v.toPrecision(6))); }
  function secondsText(s) { return s >= 1 ? s.toPrecision(3) + ' s' : s >= 0.001 ? (s * 1000).toPrecision(3) + ' ms' : (s * 1e6).toPrecision(3) + ' \u00b5s'; }

  function drawSpectrogram() {
    var ctx = flat.getContext('2d');
    var w = view.width, h = view.height;
    ctx.fillStyle = 'rgb(12,12,12)';
    ctx.fillRect(0, 0, w, h);
    ctx.font = '12px sans-serif';
    plot.left = 64; plot.top = 12;
    plot.width = Math.max(10, w - plot.left - 96);
    plot.height = Math.max(10, h - plot.top - 34);
    var span = view.span, W = plot.width, H = plot.height;
    var src = flatSource(span, W);
    // Each pixel the loudest of the cells it covers, as a column of the
    // file views holds the loudest of its frames.
    var colA = new Int32Array(W), colB = new Int32Array(W), rowA = new Int32Array(H), rowB = new Int32Array(H);
    var last = src.columns - 1;
    for (var x = 0; x < W; ++x) {
      var ta = span.t0 + x / W * (span.t1 - span.t0), tb = span.t0 + (x + 1) / W * (span.t1 - span.t0);
      var a = src.colAt(ta), b = src.colAt(tb - (tb - ta) * 1e-6);
      if (b < a) b = a;
      if (a > last || b < 0) { colA[x] = -1; colB[x] = -2; continue; }
      colA[x] = Math.max(a, 0); colB[x] = Math.min(b, last);
    }
    for (var y = 0; y < H; ++y) {
      var lb = span.f1 - y / H * (span.f1 - span.f0), la = span.f1 - (y + 1) / H * (span.f1 - span.f0);
      var ra = src.rowAt(la), rb = src.rowAt(lb - (lb - la) * 1e-6);
      if (rb < ra) rb = ra;
      if (ra > src.rows - 1 || rb < 0) { rowA[y] = -1; rowB[y] = -2; continue; }
      rowA[y] = Math.max(ra, 0); rowB[y] = Math.min(rb, src.rows - 1);
    }
    flatMap = { src: src, colA: colA, colB: colB, rowA: rowA, rowB: rowB };
    var image = ctx.createImageData(W, H), px = image.data;
    var colMax = new Float32Array(src.rows);
    var bottom = axis.colorBottom, top = axis.colorTop;
    for (var x2 = 0; x2 < W; ++x2) {
      var c0 = colA[x2], c1 = colB[x2];
      for (var r = 0; r < src.rows; ++r) {
        var m = -Infinity;
        for (var c = c0; c <= c1; ++c) { var v = src.value(c, r); if (v > m) m = v; }
        colMax[r] = m;
      }
      for (var y2 = 0; y2 < H; ++y2) {
        var n = (y2 * W + x2) * 4, r0 = rowA[y2], r1 = rowB[y2];
        if (c1 < c0 || r1 < r0) { px[n] = px[n + 1] = px[n + 2] = 12; px[n + 3] = 255; continue; }
        var mv = -Infinity;
        for (var rr = r0; rr <= r1; ++rr) if (colMax[rr] > mv) mv = colMax[rr];
        var rgb = colorBytes[colorIndex(mv, bottom, top)];
        px[n] = rgb[0]; px[n + 1] = rgb[1]; px[n + 2] = rgb[2]; px[n + 3] = 255;
      }
    }
    ctx.putImageData(image, plot.left, plot.top);
    ctx.strokeStyle = '#fff'; ctx.fillStyle = '#fff'; ctx.lineWidth = 1;
    ctx.strokeRect(plot.left - 0.5, plot.top - 0.5, W + 1, H + 1);
    // Time across, its unit under the colour bar as in the PNG.
    var clock = isClock(span.t1);
    ctx.textAlign = 'center'; ctx.textBaseline = 'top';
    var tt = timeTicks(span.t0, span.t1, Math.max(2, Math.floor(W / (clock ? 110 : 80))), clock);
    tt.values.forEach(function (v) {
      var sx = plot.left + (v - span.t0) / (span.t1 - span.t0) * W;
      if (sx < plot.left - 0.5 || sx > plot.left + W + 0.5) return;
      ctx.fillRect(Math.round(sx), plot.top + H, 1, 5);
      ctx.fillText(tt.text(v), sx, plot.top + H + 7);
    });
    var barX = plot.left + W + 14, barW = 14;
    ctx.textAlign = 'left';
    ctx.fillText(timeUnit(clock, span.t1), barX, plot.top + H + 7);
    // Log frequency up.
    ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
    frequencyTicks(span.f0, span.f1).forEach(function (fv, i) {
      var sy = plot.top + (span.f1 - Math.log10(fv)) / (span.f1 - span.f0) * H;
      ctx.fillRect(plot.left - 5, Math.round(sy), 5, 1);
      ctx.fillText(hzText(fv) + (i === 0 ? ' Hz' : ''), plot.left - 7, sy);
    });
    // The colour bar in dBFS.
    for (var yy = 0; yy < H; ++yy) {
      var cc = colorBytes[colorIndex(axis.zMax - (yy + 0.5) / H * (axis.zMax - axis.zMin), bottom, top)];
      ctx.fillStyle = 'rgb(' + cc[0] + ',' + cc[1] + ',' + cc[2] + ')';
      ctx.fillRect(barX, plot.top + yy, barW, 1);
    }
    ctx.fillStyle = '#fff';
    ctx.textAlign = 'left';
    var lt = ticks.z.values, every = Math.max(1, Math.ceil(lt.length * 16 / H));
    for (var i = 0; i < lt.length; i += every) {
      var sy2 = plot.top + (axis.zMax - lt[i]) / (axis.zMax - axis.zMin) * H;
      ctx.fillRect(barX + barW, Math.round(sy2), 4, 1);
      ctx.fillText(lt[i].toFixed(0) + (i === 0 ? ' dBFS' : ''), barX + barW + 6, sy2);
    }
    // What it shows: the columns' length and the rows' share of an octave.
    var octaves = (pyr ? Math.log2(pyr.edges[pyr.rows] / pyr.edges[0]) : 0) / Math.max(src.rows, 1);
    var shownColumns = Math.max(1, Math.round((span.t1 - span.t0) / src.dt));
    resolution.textContent = '2D: ' + shownColumns.toLocaleString('en') + ' columns of ' + secondsText(src.dt) +
      (pyr ? ' \u00d7 rows of 1/' + Math.round(1 / octaves) + ' octave (level ' + (src.level + 1) + ' of ' + pyr.levels.length +
             '; frame ' + (1000 * pyr.fft / grid.rate).toPrecision(3) + ' ms)'
           : ' \u00d7 ' + src.rows + ' columns of the history') +
      (shownColumns < W ? '; ' + (W / shownColumns).toPrecision(2) + ' pixels a column' : '');
    // For whoever measures the picture: where the plot lies, and its columns.
    document.documentElement.setAttribute('data-plot', [plot.left, plot.top, W, H].join(' '));
    document.documentElement.setAttribute('data-columns-s', String(src.dt));
  }
  // The column whose bins hold a frequency: from its first bin up to the
  // next column's.
  function columnOf(freq) {
    var f = grid.freqs;
    for (var c = f.length - 1; c >= 0; --c) if (f[c] <= freq) return c;
    return -1;
  }

  // --- what lies under the pointer ------------------------------------------
  var raycaster = new THREE.Raycaster();
  function flatCell(sx, sy) {
    var x = Math.floor(sx - plot.left), y = Math.floor(sy - plot.top);
    if (!flatMap || !(x >= 0 && x < plot.width && y >= 0 && y < plot.height)) return null;
    var m = flatMap, src = m.src, c0 = m.colA[x], c1 = m.colB[x], r0 = m.rowA[y], r1 = m.rowB[y];
    if (c1 < c0 || r1 < r0) return null;
    var v = -Infinity;
    for (var c = c0; c <= c1; ++c) for (var r = r0; r <= r1; ++r) { var u = src.value(c, r); if (u > v) v = u; }
    var t = [src.colTimes(c0)[0], src.colTimes(c1)[1]], f = [src.rowFreqs(r0)[0], src.rowFreqs(r1)[1]];
    var s = view.span, W = plot.width, H = plot.height;
    var bx0 = plot.left + (t[0] - s.t0) / (s.t1 - s.t0) * W, bx1 = plot.left + (t[1] - s.t0) / (s.t1 - s.t0) * W;
    var by0 = plot.top + (s.f1 - Math.log10(Math.max(f[1], 1e-9))) / (s.f1 - s.f0) * H;
    var by1 = plot.top + (s.f1 - Math.log10(Math.max(f[0], 1e-9))) / (s.f1 - s.f0) * H;
    return { t0: t[0], t1: t[1], lo: f[0], hi: f[1], v: v, analysed: true,
             box: [Math.max(bx0, plot.left), Math.max(by0, plot.top), Math.min(bx1, plot.left + W), Math.min(by1, plot.top + H)] };
  }
  function cellAt(clientX, clientY) {
    var rect = stage.getBoundingClientRect();
    var sx = clientX - rect.left, sy = clientY - rect.top;
    if (view.mode === 'spectrogram') return flatCell(sx, sy);
    if (!surface.visible) return null;
    raycaster.setFromCamera(new THREE.Vector2(sx / view.width * 2 - 1, 1 - sy / view.height * 2), camera);
    var hits = raycaster.intersectObject(surface);
    if (!hits.length) return null;
    var quad = Math.floor(hits[0].faceIndex / 2);
    var kk = Math.floor(quad / nC), jj = quad % nC;
    // The nearest corner of the cell hit: the level the surface shows there.
    var sc = scales(), p = hits[0].point;
    var xa = (visible.xs[kk] - axis.xCenter) * sc.x, xb = (visible.xs[kk + 1] - axis.xCenter) * sc.x;
    var za = (visible.ys[jj] - axis.yCenter) * sc.y, zb = (visible.ys[jj + 1] - axis.yCenter) * sc.y;
    var dk = Math.abs(p.x - xb) < Math.abs(p.x - xa) ? 1 : 0;
    var dj = Math.abs(p.z - zb) < Math.abs(p.z - za) ? 1 : 0;
    var row = visible.rows[kk + dk], col = visible.cols[jj + dj];
    var f = grid.freqs, v = level(row, col);
    // The vertex itself, on the screen.
    var at = new THREE.Vector3(dk ? xb : xa, (levelOnAxis(v) - axis.zCenter) * sc.z, dj ? zb : za).project(camera);
    var px = (at.x + 1) / 2 * view.width, py = (1 - at.y) / 2 * view.height;
    return { t0: grid.rowStarts[row], t1: grid.rowEnds[row], lo: f[col], hi: col + 1 < f.length ? f[col + 1] : grid.freqTop,
             v: v, row: row, analysed: row < grid.rowsWithData, box: [px - 3, py - 3, px + 3, py + 3] };
  }
  function drawMark(cell) {
    var ctx = mark.getContext('2d');
    ctx.clearRect(0, 0, mark.width, mark.height);
    if (!cell) return;
    var b = cell.box, x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    // At least a few pixels across, so that one pixel's cell shows too.
    if (x1 - x0 < 5) { var cx = (x0 + x1) / 2; x0 = cx - 2.5; x1 = cx + 2.5; }
    if (y1 - y0 < 5) { var cy = (y0 + y1) / 2; y0 = cy - 2.5; y1 = cy + 2.5; }
    ctx.lineWidth = 1;
    ctx.strokeStyle = '#000';
    ctx.strokeRect(Math.round(x0) - 1.5, Math.round(y0) - 1.5, Math.round(x1 - x0) + 3, Math.round(y1 - y0) + 3);
    ctx.strokeStyle = '#fff';
    ctx.strokeRect(Math.round(x0) - 0.5, Math.round(y0) - 0.5, Math.round(x1 - x0) + 1, Math.round(y1 - y0) + 1);
  }
  function frequencyText(v) { return v >= 1000 ? (v / 1000).toFixed(v >= 10000 ? 1 : 2) + ' kHz' : v.toFixed(0) + ' Hz'; }
  function readTime(t, width) {
    var step = width < 0.01 ? 0.0001 : width < 0.1 ? 0.001 : 0.01;
    return timeText(t, step, isClock(t));
  }
  function showReadout(cell) {
    drawMark(cell);
    if (!cell) { readout.textContent = '\u00a0'; readout.removeAttribute('data-cell'); return; }
    var v = cell.v, t0 = cell.t0, t1 = cell.t1, width = t1 - t0;
    // The live view's history is full from the start: its rows older than
    // the input hold the starting level, not a frame of it.
    var when = grid.overview || view.mode === 'spectrogram'
      ? 'time ' + readTime(t0, width) + ' \u2026 ' + readTime(t1, width) + (isClock(t1) ? '' : ' s')
      : 'age ' + grid.rowCoords[cell.row].toFixed(2) + ' s (' + (cell.analysed ? 'time ' + t1.toFixed(2) + ' s' : 'before the start') + ')';
    readout.textContent = when + '   frequency ' + frequencyText((cell.lo + cell.hi) / 2) + ' (' + cell.lo.toFixed(0) + ' \u2026 ' +
      cell.hi.toFixed(0) + ' Hz)   level ' + (isNaN(v) ? '\u2013' : v.toFixed(1) + ' dBFS');
    readout.setAttribute('data-cell', [t0, t1, cell.lo, cell.hi, v].join(' '));
  }

  // --- input -----------------------------------------------------------------
  // A left-button drag turns the waterfall as in the dialog (a full turn
  // per width, half a turn per height) and pans the flat view; one finger
  // does the same, two pinch.
  var pointers = {};
  var pinch = null;
  function pointerCount() { return Object.keys(pointers).length; }
  function pointerList() { return Object.keys(pointers).map(function (k) { return pointers[k]; }); }
  stage.addEventListener('pointerdown', function (e) {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    stage.focus({ preventScroll: true });
    stage.setPointerCapture(e.pointerId);
    pointers[e.pointerId] = { x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY };
    if (pointerCount() === 2) {
      var p = pointerList();
      pinch = { distance: Math.hypot(p[0].x - p[1].x, p[0].y - p[1].y), zoom: view.zoom };
    }
    e.preventDefault();
  });
  stage.addEventListener('pointermove', function (e) {
    if (e.pointerType === 'mouse') hover = { x: e.clientX, y: e.clientY };
    var p = pointers[e.pointerId];
    if (!p) {
      if (pointerCount() === 0 && e.pointerType === 'mouse') showReadout(cellAt(e.clientX, e.clientY));
      return;
    }
    var lastX = p.x, lastY = p.y;
    p.x = e.clientX; p.y = e.clientY;
    var waterfall = view.mode === 'waterfall';
    if (pinch && pointerCount() >= 2) {
      var q = pointerList();
      var d = Math.hypot(q[0].x - q[1].x, q[0].y - q[1].y);
      if (!(d > 0 && pinch.distance > 0)) return;
      if (waterfall) {
        view.zoom = Math.min(Math.max(pinch.zoom * pinch.distance / d, G.zoomMin), G.zoomMax);
      } else {
        var rect = stage.getBoundingClientRect();
        var mx = ((q[0].x + q[1].x) / 2 - rect.left - plot.left) / plot.width, my = ((q[0].y + q[1].y) / 2 - rect.top - plot.top) / plot.height;
        zoomSpan(pinch.distance / d, Math.min(Math.max(mx, 0), 1), Math.min(Math.max(my, 0), 1), 'both');
        pinch.distance = d;
      }
    } else if (waterfall) {
      dragRotate(Math.round(lastX), Math.round(lastY), Math.round(p.x), Math.round(p.y));
    } else if (pointerCount() === 1) {
      // The picture follows the pointer.
      panSpan(-(p.x - lastX) / plot.width, (p.y - lastY) / plot.height);
    }
    requestDraw();
  });
  function pointerEnd(e) {
    var p = pointers[e.pointerId];
    // A finger has no hover: a tap that did not move reads the cell there.
    if (p && e.type === 'pointerup' && e.pointerType !== 'mouse' && pointerCount() === 1 &&
        Math.hypot(p.x - p.startX, p.y - p.startY) < 4)
      showReadout(cellAt(e.clientX, e.clientY));
    delete pointers[e.pointerId];
    if (pointerCount() < 2) pinch = null;
  }
  stage.addEventListener('pointerup', pointerEnd);
  stage.addEventListener('pointercancel', pointerEnd);
  // The mouse leaving clears the readout; a lifted finger leaves too, and
  // its tap's readout stays.
  stage.addEventListener('pointerleave', function (e) {
    if (e.pointerType === 'mouse' && !pointers[e.pointerId]) { hover = null; showReadout(null); }
  });
  // The wheel counts by distance, not by events: a notch of a mouse is one
  // step, a trackpad's many small events add up to as many.
  function wheelPixels(delta, mode) { return delta * (mode === 1 ? WHEEL_NOTCH / 3 : mode === 2 ? WHEEL_NOTCH * 3 : 1); }
  stage.addEventListener('wheel', function (e) {
    e.preventDefault();
    var dy = wheelPixels(e.deltaY, e.deltaMode) / WHEEL_NOTCH, dx = wheelPixels(e.deltaX, e.deltaMode) / WHEEL_NOTCH;
    if (view.mode === 'waterfall') {
      zoomBy(dy);
    } else {
      var rect = stage.getBoundingClientRect();
      var fx = (e.clientX - rect.left - plot.left) / plot.width, fy = (e.clientY - rect.top - plot.top) / plot.height;
      // Over the time axis time alone, over the frequency axis frequency
      // alone; Shift and Alt choose one too.
      var which = e.shiftKey || fy > 1 ? 'time' : e.altKey || fx < 0 ? 'frequency' : 'both';
      if (dy) zoomSpan(Math.pow(1.25, dy), Math.min(Math.max(fx, 0), 1), Math.min(Math.max(fy, 0), 1), which);
      if (dx) panSpan(dx * 0.1, 0);
    }
    requestDraw();
  }, { passive: false });
  stage.addEventListener('dblclick', function (e) { e.preventDefault(); });

  // Keys while the drawing (or the page) has the focus: arrows turn the
  // waterfall or pan the flat view, + and - zoom, 0 or r resets.
  document.addEventListener('keydown', function (e) {
    var t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.tagName === 'BUTTON')) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    var waterfall = view.mode === 'waterfall', k = e.key;
    var arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    if (k === '0' || k === 'r' || k === 'R') {
      resetView();
    } else if (k === '+' || k === '=' || k === '-' || k === '_') {
      var closer = k === '+' || k === '=';
      if (waterfall) zoomBy(closer ? -1 : 1); else zoomSpan(closer ? 0.8 : 1.25, 0.5, 0.5, 'both');
    } else if (arrows[k]) {
      var a = arrows[k];
      if (waterfall) turnBy(a[0] * TURN_STEP, a[1] * TURN_STEP); else panSpan(a[0] * 0.1, a[1] * 0.1);
    } else {
      return;
    }
    e.preventDefault();
    requestDraw();
  });

  var zMinInput = document.getElementById('zmin'), zMaxInput = document.getElementById('zmax');
  [zMinInput, zMaxInput].forEach(function (input) { input.min = G.levelBottom; input.max = G.levelTop; });
  function showRange() { zMinInput.value = zMin; zMaxInput.value = zMax; }
  // "Z Min" and "Z Max" move in the plug-in's steps and stay one step
  // apart. While a value is being typed it applies as soon as it is a
  // level that fits; once it is given (Enter, leaving the field, the
  // arrows) it is rounded to a step, and an end set past the other pushes
  // that one along.
  function readLevel(input) {
    var text = input.value.trim();
    if (!/^-?\d+(\.\d*)?$/.test(text)) return NaN;
    return Math.round(Number(text) / G.levelStep) * G.levelStep;
  }
  function applyRange(lo, hi) {
    zMin = lo; zMax = hi;
    updateAxes(); updateTicks(); placeSurface();
    requestDraw();
  }
  function typing() {
    var lo = readLevel(zMinInput), hi = readLevel(zMaxInput);
    if (lo >= G.levelBottom && hi <= G.levelTop && hi - lo >= G.levelStep && (lo !== zMin || hi !== zMax)) applyRange(lo, hi);
  }
  function given(which) {
    var lo = readLevel(zMinInput), hi = readLevel(zMaxInput);
    if (isNaN(lo)) lo = zMin;
    if (isNaN(hi)) hi = zMax;
    lo = Math.min(Math.max(lo, G.levelBottom), G.levelTop - G.levelStep);
    hi = Math.min(Math.max(hi, G.levelBottom + G.levelStep), G.levelTop);
    if (hi - lo < G.levelStep) { if (which === 'min') hi = lo + G.levelStep; else lo = hi - G.levelStep; }
    applyRange(lo, hi);
    showRange();
  }
  zMinInput.addEventListener('input', typing);
  zMaxInput.addEventListener('input', typing);
  zMinInput.addEventListener('change', function () { given('min'); });
  zMaxInput.addEventListener('change', function () { given('max'); });
  document.getElementById('reset').addEventListener('click', resetView);

  // "Save PNG": the picture as drawn, the waterfall with its labels set
  // into it, named after the input and the view.
  function savedName() {
    var stem = String(grid.name).split('/').pop().replace(/\.[^.]*$/, '').replace(/[^\w.-]+/g, '_') || 'page';
    return stem + (view.mode === 'waterfall' ? '-waterfall' : '-spectrogram') + '.png';
  }
  function savePicture() {
    var picture = flat;
    if (view.mode === 'waterfall' && renderer) {
      draw();
      picture = document.createElement('canvas');
      picture.width = view.width; picture.height = view.height;
      var ctx = picture.getContext('2d');
      ctx.drawImage(renderer.domElement, 0, 0, view.width, view.height);
      ctx.fillStyle = '#fff';
      ctx.font = getComputedStyle(labelLayer.firstChild || labelLayer).font || '13px serif';
      ctx.textBaseline = 'alphabetic';
      labelDivs.forEach(function (d) {
        if (d.style.display === 'none' || !d._at) return;
        ctx.fillText(d.textContent, parseFloat(d.style.left), parseFloat(d.style.top) + baseline * 13);
      });
    }
    var link = document.createElement('a');
    link.href = picture.toDataURL('image/png');
    link.download = savedName();
    document.body.appendChild(link);
    link.click();
    link.remove();
  }
  document.getElementById('save').addEventListener('click', savePicture);

  function setMode(mode) { view.mode = mode; showReadout(null); requestDraw(); }
  document.getElementById('view-waterfall').addEventListener('change', function () { setMode('waterfall'); });
  document.getElementById('view-spectrogram').addEventListener('change', function () { setMode('spectrogram'); });
  if (!renderer) {
    view.mode = 'spectrogram';
    document.getElementById('view-waterfall').disabled = true;
    notice.textContent = 'This browser gives the page no WebGL, so the 3D waterfall cannot be drawn; ' +
      'the flat spectrogram below is drawn without it.';
    notice.hidden = false;
  }
  document.getElementById(view.mode === 'spectrogram' ? 'view-spectrogram' : 'view-waterfall').checked = true;
  // The drawing area follows the window and whatever else moves the layout.
  if (window.ResizeObserver) new ResizeObserver(function () { resize(); }).observe(stage);
  else window.addEventListener('resize', resize);

  updateAxes();
  updateTicks();
  resetCamera();
  view.span = fullSpan();
  showRange();
  buildSurface();
  resize();
})();
