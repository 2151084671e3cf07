// The page's own script: the grid drawn as the plug-in's waterfall with
// three.js (the same box, mapping, camera, colour map, row lines, axes and
// labels), turned by a drag and zoomed by the wheel as in the dialog, and
// the same grid as a flat spectrogram. Its only input is the grid written
// into the page.
(function () {
  'use strict';

  var PI = Math.PI, HALF_PI = PI / 2, TWO_PI = 2 * PI;
  var TOP_VIEW_SNAP = 1.5362388076054088;  // 0.978 of a right angle
  var ZOOM_MIN = 0.001, ZOOM_MAX = 5.0, ZOOM_STEP = 0.1;
  var LEVEL_BOTTOM = -200, LEVEL_TOP = 10, LEVEL_STEP = 10, MOST_LEVEL_TICKS = 22;
  var NO_LEVEL = -32768;

  var grid = JSON.parse(document.getElementById('tamrisk-grid').textContent);
  var stage = document.getElementById('stage');
  var labelLayer = document.getElementById('labels');
  var readout = document.getElementById('readout');

  // --- the grid ---------------------------------------------------------
  var rows = grid.rows, cols = grid.cols;
  var levels = (function () {
    var bytes = atob(grid.levels);
    var out = new Float64Array(rows * cols);
    for (var i = 0; i < out.length; ++i) {
      var u = bytes.charCodeAt(2 * i) | (bytes.charCodeAt(2 * i + 1) << 8);
      var q = u >= 32768 ? u - 65536 : u;
      out[i] = q === NO_LEVEL ? NaN : q / 10;
    }
    return out;
  })();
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

  // --- the colour map: 64 entries from dark blue to dark red -----------
  var colorMap = (function () {
    var m = [];
    for (var e = 0; e < 64; ++e) {
      var red = e <= 23 ? 0 : e <= 39 ? (e - 23) / 16 : e <= 55 ? 1 : (71 - e) / 16;
      var green = e <= 7 ? 0 : e <= 23 ? (e - 7) / 16 : e <= 39 ? 1 : e <= 55 ? (55 - e) / 16 : 0;
      var blue = e <= 8 ? (e + 8) / 16 : e <= 24 ? 1 : e <= 38 ? (40 - e) / 16 : 0;
      m.push([red, green, blue]);
    }
    return m;
  })();
  function levelColor(v, bottom, top) {
    var x = ((v - bottom) / (top - bottom)) * 64;
    var index = x < 0 ? Math.ceil(x) : Math.floor(x);
    if (!(index >= 0)) index = 0;  // not a number counts as below
    if (index > 63) index = 63;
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
  var renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  renderer.setClearColor(new THREE.Color(12 / 255, 12 / 255, 12 / 255), 1);
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  stage.insertBefore(renderer.domElement, labelLayer);
  var flat = document.createElement('canvas');
  flat.style.display = 'none';
  stage.insertBefore(flat, labelLayer);

  var scene = new THREE.Scene();
  var camera = new THREE.PerspectiveCamera(45, 1, 0.1, 10);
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
    if (grid.camera.elevation === 90 || el > TOP_VIEW_SNAP) el = HALF_PI;
    if (el < -TOP_VIEW_SNAP) el = -TOP_VIEW_SNAP;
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
  function printf0(decimals, v) { return v.toFixed(decimals); }
  function timeTicks(t0, t1, most) {
    var span = Math.max(t1 - t0, 1e-3), least = span / Math.max(most, 1);
    var decade = Math.pow(10, Math.floor(Math.log10(least))), step = 10 * decade;
    var ms = [1, 2, 5, 10];
    for (var i = 0; i < ms.length; ++i) if (ms[i] * decade >= least * (1 - 1e-9)) { step = ms[i] * decade; break; }
    var t = [];
    for (var v = Math.ceil(t0 / step - 1e-9) * step; v <= t1 + 1e-9 * step; v += step) t.push(Math.abs(v) < 1e-12 ? 0 : v);
    return { values: t, decimals: step >= 1 ? 0 : step >= 0.1 ? 1 : 2 };
  }
  function levelTicks() {
    var count = Math.min(Math.max(Math.ceil((zMax - zMin) / LEVEL_STEP) + 1, 1), MOST_LEVEL_TICKS);
    var t = [];
    for (var i = 0; i < count; ++i) t.push(zMin + LEVEL_STEP * i);
    return t;
  }
  var ticks = {};
  function updateTicks() {
    if (grid.overview) {
      var tt = timeTicks(limits[0], limits[1], 5);
      ticks.x = { values: tt.values, decimals: tt.decimals, unit: 's', log: false };
    } else {
      ticks.x = { values: [0, 1, 2, 3, 4], decimals: 0, unit: 's', log: false };
    }
    ticks.y = { values: [50, 1000, 4000, 16000], decimals: 0, unit: 'Hz', log: true };
    ticks.z = { values: levelTicks(), decimals: 0, unit: 'dBFS', log: false };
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
        var text = printf0(t.decimals, v);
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
    renderer.setSize(w, h);
    flat.width = w; flat.height = h;
    flat.style.width = w + 'px'; flat.style.height = h + 'px';
    var near = previous * 0.1;
    camera.aspect = w / h;
    camera.near = near;
    camera.far = previous * 10;
    camera.fov = 45;
    camera.updateProjectionMatrix();
    placeSurface();
    view.eyeDistance = eyeDistance();
    requestDraw();
  }

  function dragRotate(lastX, lastY, x, y) {
    var w = view.width, h = view.height;
    if (w === 0 || h === 0) return;
    var az = view.azimuth - (lastX - x) * TWO_PI / w;
    if (az > PI) az -= TWO_PI; else if (az < -PI) az += TWO_PI;
    var el = view.elevation - (lastY - y) * PI / h;
    if (el > HALF_PI) el = HALF_PI; else if (el < -HALF_PI) el = -HALF_PI;
    if (el > TOP_VIEW_SNAP) el = HALF_PI;
    view.azimuth = az;
    view.elevation = el;
  }
  function zoomBy(steps) {
    var z = view.zoom + steps * ZOOM_STEP;
    view.zoom = Math.min(Math.max(z, ZOOM_MIN), ZOOM_MAX);
  }

  // --- drawing -------------------------------------------------------------
  var drawPending = false, firstFrameDone = false;
  function requestDraw() {
    if (drawPending) return;
    drawPending = true;
    window.requestAnimationFrame(draw);
  }
  function draw() {
    drawPending = false;
    var waterfall = view.mode === 'waterfall';
    renderer.domElement.style.display = waterfall ? '' : 'none';
    flat.style.display = waterfall ? 'none' : '';
    if (waterfall) {
      placeCamera();
      buildFrame();
      renderer.render(scene, camera);
      placeLabels();
    } else {
      placeLabels();
      drawSpectrogram();
    }
    if (!firstFrameDone) {
      firstFrameDone = true;
      // When the first picture is on the screen (for whoever measures it).
      window.requestAnimationFrame(function () {
        document.documentElement.setAttribute('data-first-frame-ms', performance.now().toFixed(1));
      });
    }
    document.documentElement.setAttribute('data-view',
      waterfall ? view.azimuth.toFixed(6) + ' ' + view.elevation.toFixed(6) + ' ' + view.zoom.toFixed(4) : 'spectrogram');
  }

  // --- the flat spectrogram ------------------------------------------------
  var plot = { left: 0, top: 0, width: 0, height: 0, t0: 0, t1: 1, f0: 1, f1: 2 };
  function drawSpectrogram() {
    var ctx = flat.getContext('2d');
    var w = view.width, h = view.height;
    ctx.fillStyle = 'rgb(12,12,12)';
    ctx.fillRect(0, 0, w, h);
    var font = 12;
    ctx.font = font + 'px sans-serif';
    plot.left = 64; plot.top = 12;
    plot.width = Math.max(10, w - plot.left - 96);
    plot.height = Math.max(10, h - plot.top - 34);
    var times = [];
    for (var k = 0; k < timeOrder.length; ++k)
      times.push([grid.rowStarts[timeOrder[k]], grid.rowEnds[timeOrder[k]], timeOrder[k]]);
    plot.t0 = times.length ? times[0][0] : 0;
    plot.t1 = times.length ? times[times.length - 1][1] : 1;
    if (!(plot.t1 > plot.t0)) plot.t1 = plot.t0 + 1;
    plot.f0 = Math.log10(Math.max(limits[2], 1));
    plot.f1 = Math.log10(Math.max(limits[3], 10));
    var image = ctx.createImageData(plot.width, plot.height);
    var px = image.data;
    var rowAt = [];
    for (var x = 0, k2 = 0; x < plot.width; ++x) {
      var t = plot.t0 + (x + 0.5) / plot.width * (plot.t1 - plot.t0);
      while (k2 + 1 < times.length && times[k2][1] < t) ++k2;
      rowAt.push(times.length ? times[k2][2] : -1);
    }
    var f = grid.freqs;
    for (var y = 0; y < plot.height; ++y) {
      var freq = Math.pow(10, plot.f1 - (y + 0.5) / plot.height * (plot.f1 - plot.f0));
      var c = columnOf(freq);
      for (var x2 = 0; x2 < plot.width; ++x2) {
        var n = (y * plot.width + x2) * 4;
        var r = rowAt[x2];
        var rgb = r < 0 || c < 0 ? [12 / 255, 12 / 255, 12 / 255] : levelColor(level(r, c), axis.colorBottom, axis.colorTop);
        px[n] = Math.round(rgb[0] * 255); px[n + 1] = Math.round(rgb[1] * 255); px[n + 2] = Math.round(rgb[2] * 255);
        px[n + 3] = 255;
      }
    }
    ctx.putImageData(image, plot.left, plot.top);
    ctx.strokeStyle = '#fff'; ctx.fillStyle = '#fff'; ctx.lineWidth = 1;
    ctx.strokeRect(plot.left - 0.5, plot.top - 0.5, plot.width + 1, plot.height + 1);
    // Time across.
    ctx.textAlign = 'center'; ctx.textBaseline = 'top';
    var tt = timeTicks(plot.t0, plot.t1, Math.max(2, Math.floor(plot.width / 90)));
    tt.values.forEach(function (v, i) {
      var sx = plot.left + (v - plot.t0) / (plot.t1 - plot.t0) * plot.width;
      if (sx < plot.left - 0.5 || sx > plot.left + plot.width + 0.5) return;
      ctx.fillRect(Math.round(sx), plot.top + plot.height, 1, 5);
      ctx.fillText(v.toFixed(tt.decimals) + (i === 0 ? ' s' : ''), sx, plot.top + plot.height + 7);
    });
    // Log frequency up.
    ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
    var firstF = true;
    for (var e = 0; e <= 5; ++e)
      [1, 2, 5].forEach(function (m) {
        var fv = m * Math.pow(10, e), lf = Math.log10(fv);
        if (lf < plot.f0 || lf > plot.f1) return;
        var sy = plot.top + (plot.f1 - lf) / (plot.f1 - plot.f0) * plot.height;
        ctx.fillRect(plot.left - 5, Math.round(sy), 5, 1);
        ctx.fillText((fv >= 1000 ? fv / 1000 + 'k' : String(fv)) + (firstF ? ' Hz' : ''), plot.left - 7, sy);
        firstF = false;
      });
    // The colour bar in dBFS.
    var barX = plot.left + plot.width + 14, barW = 14;
    for (var yy = 0; yy < plot.height; ++yy) {
      var lv = axis.zMax - (yy + 0.5) / plot.height * (axis.zMax - axis.zMin);
      var cc = levelColor(lv, axis.colorBottom, axis.colorTop);
      ctx.fillStyle = 'rgb(' + Math.round(cc[0] * 255) + ',' + Math.round(cc[1] * 255) + ',' + Math.round(cc[2] * 255) + ')';
      ctx.fillRect(barX, plot.top + yy, barW, 1);
    }
    ctx.fillStyle = '#fff';
    ctx.textAlign = 'left';
    var lt = ticks.z.values, every = Math.max(1, Math.ceil(lt.length * 16 / plot.height));
    for (var i = 0; i < lt.length; i += every) {
      var sy2 = plot.top + (axis.zMax - lt[i]) / (axis.zMax - axis.zMin) * plot.height;
      ctx.fillRect(barX + barW, Math.round(sy2), 4, 1);
      ctx.fillText(lt[i].toFixed(0) + (i === 0 ? ' dBFS' : ''), barX + barW + 6, sy2);
    }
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
  function cellAt(clientX, clientY) {
    var rect = stage.getBoundingClientRect();
    var sx = clientX - rect.left, sy = clientY - rect.top;
    if (view.mode === 'spectrogram') {
      var fx = (sx - plot.left) / plot.width, fy = (sy - plot.top) / plot.height;
      if (!(fx >= 0 && fx < 1 && fy >= 0 && fy < 1)) return null;
      var t = plot.t0 + fx * (plot.t1 - plot.t0);
      var r = -1;
      for (var k = 0; k < timeOrder.length; ++k) { r = timeOrder[k]; if (grid.rowEnds[r] >= t) break; }
      var c = columnOf(Math.pow(10, plot.f1 - fy * (plot.f1 - plot.f0)));
      return r < 0 || c < 0 ? null : { row: r, col: c };
    }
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
    return { row: visible.rows[kk + dk], col: visible.cols[jj + dj] };
  }
  function frequencyText(v) { return v >= 1000 ? (v / 1000).toFixed(v >= 10000 ? 1 : 2) + ' kHz' : v.toFixed(0) + ' Hz'; }
  function showReadout(cell) {
    if (!cell) { readout.textContent = '\u00a0'; readout.removeAttribute('data-cell'); return; }
    var f = grid.freqs, lo = f[cell.col], hi = cell.col + 1 < f.length ? f[cell.col + 1] : grid.freqTop;
    var v = level(cell.row, cell.col);
    var t0 = grid.rowStarts[cell.row], t1 = grid.rowEnds[cell.row];
    // The live view's history is full from the start: its rows older than
    // the input hold the starting level, not a frame of it.
    var analysed = cell.row < grid.rowsWithData;
    var when = grid.overview ? 'time ' + t0.toFixed(2) + ' \u2026 ' + t1.toFixed(2) + ' s'
                             : 'age ' + grid.rowCoords[cell.row].toFixed(2) + ' s (' +
                               (analysed ? 'time ' + t1.toFixed(2) + ' s' : 'before the start') + ')';
    readout.textContent = when + '   frequency ' + frequencyText((lo + hi) / 2) + ' (' + lo.toFixed(0) + ' \u2026 ' +
      hi.toFixed(0) + ' Hz)   level ' + (isNaN(v) ? '\u2013' : v.toFixed(1) + ' dBFS');
    readout.setAttribute('data-cell', [t0, t1, lo, hi, v].join(' '));
  }

  // --- input -----------------------------------------------------------------
  // A left-button drag turns the view as in the dialog (a full turn per
  // width, half a turn per height); one finger does the same, two pinch.
  var pointers = {};
  var pinch = null;
  function pointerCount() { return Object.keys(pointers).length; }
  stage.addEventListener('pointerdown', function (e) {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    stage.setPointerCapture(e.pointerId);
    pointers[e.pointerId] = { x: e.clientX, y: e.clientY, startX: e.clientX, startY: e.clientY };
    if (pointerCount() === 2) {
      var p = Object.keys(pointers).map(function (k) { return pointers[k]; });
      pinch = { distance: Math.hypot(p[0].x - p[1].x, p[0].y - p[1].y), zoom: view.zoom };
    }
    e.preventDefault();
  });
  stage.addEventListener('pointermove', function (e) {
    var p = pointers[e.pointerId];
    if (!p) {
      if (pointerCount() === 0 && e.pointerType === 'mouse') showReadout(cellAt(e.clientX, e.clientY));
      return;
    }
    var lastX = p.x, lastY = p.y;
    p.x = e.clientX; p.y = e.clientY;
    if (view.mode !== 'waterfall') return;
    if (pinch && pointerCount() >= 2) {
      var q = Object.keys(pointers).map(function (k) { return pointers[k]; });
      var d = Math.hypot(q[0].x - q[1].x, q[0].y - q[1].y);
      if (d > 0 && pinch.distance > 0)
        view.zoom = Math.min(Math.max(pinch.zoom * pinch.distance / d, ZOOM_MIN), ZOOM_MAX);
    } else {
      dragRotate(Math.round(lastX), Math.round(lastY), Math.round(p.x), Math.round(p.y));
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
    if (e.pointerType === 'mouse' && !pointers[e.pointerId]) showReadout(null);
  });
  stage.addEventListener('wheel', function (e) {
    e.preventDefault();
    if (view.mode !== 'waterfall') return;
    // One step per event, whatever its size: forward comes closer.
    if (e.deltaY < 0) zoomBy(-1); else if (e.deltaY > 0) zoomBy(1);
    requestDraw();
  }, { passive: false });
  stage.addEventListener('dblclick', function (e) { e.preventDefault(); });

  var zMinInput = document.getElementById('zmin'), zMaxInput = document.getElementById('zmax');
  [zMinInput, zMaxInput].forEach(function (input) { input.min = LEVEL_BOTTOM; input.max = LEVEL_TOP; });
  function showRange() { zMinInput.value = zMin; zMaxInput.value = zMax; }
  // "Z Min" and "Z Max" move in the plug-in's steps and stay one step
  // apart. While a value is being typed it applies as soon as it is a
  // level that fits; once it is given (Enter, leaving the field, the
  // arrows) it is rounded to a step, and an end set past the other pushes
  // that one along.
  function readLevel(input) {
    var text = input.value.trim();
    if (!/^-?\d+(\.\d*)?$/.test(text)) return NaN;
    return Math.round(Number(text) / LEVEL_STEP) * LEVEL_STEP;
  }
  function applyRange(lo, hi) {
    zMin = lo; zMax = hi;
    updateAxes(); updateTicks(); placeSurface();
    requestDraw();
  }
  function typing() {
    var lo = readLevel(zMinInput), hi = readLevel(zMaxInput);
    if (lo >= LEVEL_BOTTOM && hi <= LEVEL_TOP && hi - lo >= LEVEL_STEP && (lo !== zMin || hi !== zMax)) applyRange(lo, hi);
  }
  function given(which) {
    var lo = readLevel(zMinInput), hi = readLevel(zMaxInput);
    if (isNaN(lo)) lo = zMin;
    if (isNaN(hi)) hi = zMax;
    lo = Math.min(Math.max(lo, LEVEL_BOTTOM), LEVEL_TOP - LEVEL_STEP);
    hi = Math.min(Math.max(hi, LEVEL_BOTTOM + LEVEL_STEP), LEVEL_TOP);
    if (hi - lo < LEVEL_STEP) { if (which === 'min') hi = lo + LEVEL_STEP; else lo = hi - LEVEL_STEP; }
    applyRange(lo, hi);
    showRange();
  }
  zMinInput.addEventListener('input', typing);
  zMaxInput.addEventListener('input', typing);
  zMinInput.addEventListener('change', function () { given('min'); });
  zMaxInput.addEventListener('change', function () { given('max'); });
  document.getElementById('reset').addEventListener('click', function () { resetCamera(); requestDraw(); });
  function setMode(mode) { view.mode = mode; showReadout(null); requestDraw(); }
  document.getElementById('view-waterfall').addEventListener('change', function () { setMode('waterfall'); });
  document.getElementById('view-spectrogram').addEventListener('change', function () { setMode('spectrogram'); });
  document.getElementById(view.mode === 'spectrogram' ? 'view-spectrogram' : 'view-waterfall').checked = true;
  // The drawing area follows the window and whatever else moves the layout.
  if (window.ResizeObserver) new ResizeObserver(function () { resize(); }).observe(stage);
  else window.addEventListener('resize', resize);

  updateAxes();
  updateTicks();
  resetCamera();
  showRange();
  buildSurface();
  resize();
})();
