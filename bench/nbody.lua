-- The n-body simulation, as bench/nbody.st (same operations in the same order).
local sqrt = math.sqrt
local pi = 3.141592653589793
local solarMass = 4.0 * pi * pi
local days = 365.24
local function body(x, y, z, vx, vy, vz, mass)
  return {x = x, y = y, z = z, vx = vx, vy = vy, vz = vz, mass = mass}
end
local function energy(bodies)
  local e = 0.0
  for i = 1, #bodies do
    local b = bodies[i]
    e = e + 0.5 * b.mass * (b.vx * b.vx + b.vy * b.vy + b.vz * b.vz)
    for j = i + 1, #bodies do
      local c = bodies[j]
      local dx, dy, dz = b.x - c.x, b.y - c.y, b.z - c.z
      e = e - b.mass * c.mass / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local function round(v) if v < 0 then return -math.floor(-v + 0.5) end return math.floor(v + 0.5) end
local start = os.clock()
local bodies = {
  body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, solarMass),
  body(4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
    1.66007664274403694e-03 * days, 7.69901118419740425e-03 * days, -6.90460016972063023e-05 * days,
    9.54791938424326609e-04 * solarMass),
  body(8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
    -2.76742510726862411e-03 * days, 4.99852801234917238e-03 * days, 2.30417297573763929e-05 * days,
    2.85885980666130812e-04 * solarMass),
  body(1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
    2.96460137564761618e-03 * days, 2.37847173959480950e-03 * days, -2.96589568540237556e-05 * days,
    4.36624404335156298e-05 * solarMass),
  body(1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
    2.68067772490389322e-03 * days, 1.62824170038242295e-03 * days, -9.51592254519715870e-05 * days,
    5.15138902046611451e-05 * solarMass),
}
local px, py, pz = 0.0, 0.0, 0.0
for _, b in ipairs(bodies) do px = px + b.vx * b.mass; py = py + b.vy * b.mass; pz = pz + b.vz * b.mass end
local sun = bodies[1]
sun.vx = (0.0 - px) / sun.mass; sun.vy = (0.0 - py) / sun.mass; sun.vz = (0.0 - pz) / sun.mass
local e0 = energy(bodies)
for _ = 1, tonumber(arg[1]) do
  for i = 1, #bodies do
    local b = bodies[i]
    for j = i + 1, #bodies do
      local c = bodies[j]
      local dx, dy, dz = b.x - c.x, b.y - c.y, b.z - c.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = 0.01 / (d2 * sqrt(d2))
      local bm = c.mass * mag
      b.vx = b.vx - dx * bm; b.vy = b.vy - dy * bm; b.vz = b.vz - dz * bm
      local m = b.mass * mag
      c.vx = c.vx + dx * m; c.vy = c.vy + dy * m; c.vz = c.vz + dz * m
    end
  end
  for _, b in ipairs(bodies) do b.x = b.x + 0.01 * b.vx; b.y = b.y + 0.01 * b.vy; b.z = b.z + 0.01 * b.vz end
end
local e1 = energy(bodies)
print(string.format("ms=%d result=%d,%d", math.floor((os.clock() - start) * 1000 + 0.5), round(e0 * 1.0e9), round(e1 * 1.0e9)))
