# The n-body simulation, as bench/nbody.st (same operations in the same order).
import sys, time
from math import sqrt
pi = 3.141592653589793
solarMass = 4.0 * pi * pi
days = 365.24
def energy(bodies):
    e = 0.0
    for i, b in enumerate(bodies):
        e = e + 0.5 * b[6] * (b[3] * b[3] + b[4] * b[4] + b[5] * b[5])
        for c in bodies[i + 1:]:
            dx, dy, dz = b[0] - c[0], b[1] - c[1], b[2] - c[2]
            e = e - b[6] * c[6] / sqrt(dx * dx + dy * dy + dz * dz)
    return e
def rnd(v):
    return -int(-v + 0.5) if v < 0 else int(v + 0.5)
start = time.process_time()
bodies = [
    [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, solarMass],
    [4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
     1.66007664274403694e-03 * days, 7.69901118419740425e-03 * days, -6.90460016972063023e-05 * days,
     9.54791938424326609e-04 * solarMass],
    [8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
     -2.76742510726862411e-03 * days, 4.99852801234917238e-03 * days, 2.30417297573763929e-05 * days,
     2.85885980666130812e-04 * solarMass],
    [1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
     2.96460137564761618e-03 * days, 2.37847173959480950e-03 * days, -2.96589568540237556e-05 * days,
     4.36624404335156298e-05 * solarMass],
    [1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
     2.68067772490389322e-03 * days, 1.62824170038242295e-03 * days, -9.51592254519715870e-05 * days,
     5.15138902046611451e-05 * solarMass],
]
px = py = pz = 0.0
for b in bodies:
    px = px + b[3] * b[6]; py = py + b[4] * b[6]; pz = pz + b[5] * b[6]
sun = bodies[0]
sun[3] = (0.0 - px) / sun[6]; sun[4] = (0.0 - py) / sun[6]; sun[5] = (0.0 - pz) / sun[6]
e0 = energy(bodies)
pairs = [(bodies[i], bodies[j]) for i in range(5) for j in range(i + 1, 5)]
for _ in range(int(sys.argv[1])):
    for b, c in pairs:
        dx, dy, dz = b[0] - c[0], b[1] - c[1], b[2] - c[2]
        d2 = dx * dx + dy * dy + dz * dz
        mag = 0.01 / (d2 * sqrt(d2))
        bm = c[6] * mag
        b[3] = b[3] - dx * bm; b[4] = b[4] - dy * bm; b[5] = b[5] - dz * bm
        m = b[6] * mag
        c[3] = c[3] + dx * m; c[4] = c[4] + dy * m; c[5] = c[5] + dz * m
    for b in bodies:
        b[0] = b[0] + 0.01 * b[3]; b[1] = b[1] + 0.01 * b[4]; b[2] = b[2] + 0.01 * b[5]
e1 = energy(bodies)
print("ms=%d result=%d,%d" % (int((time.process_time() - start) * 1000 + 0.5), rnd(e0 * 1.0e9), rnd(e1 * 1.0e9)))
