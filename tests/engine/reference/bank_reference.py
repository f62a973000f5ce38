# Independent reference for the drum bank, float32 emulated with struct.
import math, struct, sys
def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]
TWO_PI = 6.283185307179586
SCALE = f32(4.656613e-10)

class Noise:
    def __init__(self): self.s = 0x12345678; self.draws = 0
    def value(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.s = s; self.draws += 1
        signed = s - (1 << 32) if s >= (1 << 31) else s
        return f32(f32(float(signed)) * SCALE)

def metal(t, f):
    a = t * f
    total = 0.0
    for r in (1.0, 1.4471, 1.617, 1.9265, 2.5028, 2.6637):
        p = a * r
        total = f32(total + (1.0 if p - math.floor(p) < 0.5 else -1.0))
    return f32(total / 6.0)

def hp_coef(base, sr): return f32(f32(base) ** (44100.0 / sr))

def normalized(frames, target):
    peak = 0.0
    for x in frames: peak = max(peak, abs(x))
    k = f32(f32(target) / peak)
    return [f32(x * k) for x in frames]

def bank(sr):
    nz = Noise(); out = []
    def L(d): return int(sr * d)
    # kick
    ph = 0.0; buf = []
    for n in range(L(0.5)):
        t = n / sr
        ph += TWO_PI * (48 + 110 * math.exp(-28 * t)) / sr
        body = f32(math.exp(-6.5 * t) * math.sin(ph))
        c = 0.0
        if t < 0.004:
            v = nz.value()
            c = f32(f32(1 - t / 0.004) * f32(v * f32(0.6)))
        buf.append(f32(body + c))
    kick_draws = nz.draws
    out.append(normalized(buf, 0.95))
    # snare
    a = hp_coef(0.85, sr); xp = yp = 0.0; ph = 0.0; buf = []
    for n in range(L(0.3)):
        t = n / sr
        v = nz.value()
        y = f32(f32(f32(v + yp) - xp) * a); xp, yp = v, y
        ph += TWO_PI * (185 + 40 * math.exp(-40 * t)) / sr
        buf.append(f32(math.exp(-28 * t) * (0.55 * math.sin(ph)) + math.exp(-16 * t) * (0.8 * y)))
    out.append(normalized(buf, 0.8))
    # hats
    for dur, k, tgt in ((0.09, 55.0, 0.5), (0.6, 7.5, 0.45)):
        a = hp_coef(0.6, sr); s1 = [0.0, 0.0]; s2 = [0.0, 0.0]; buf = []
        for n in range(L(dur)):
            t = n / sr
            v = nz.value()
            x = f32(f32(f32(0.7) * metal(t, 420.0)) + f32(f32(0.5) * v))
            y1 = f32(f32(f32(x + s1[1]) - s1[0]) * a); s1 = [x, y1]
            y2 = f32(f32(f32(y1 + s2[1]) - s2[0]) * a); s2 = [y1, y2]
            r = t / 0.002 if t < 0.002 else 1.0
            buf.append(f32(math.exp(-k * t) * y2 * r))
        out.append(normalized(buf, tgt))
    # toms
    for f0 in (210.0, 150.0, 105.0):
        ph = 0.0; buf = []
        for n in range(L(0.55)):
            t = n / sr
            v = nz.value()
            ph += TWO_PI * (f0 * (1 + 0.6 * math.exp(-18 * t))) / sr
            buf.append(f32(math.exp(-60 * t) * (0.15 * v) + math.exp(-7.5 * t) * math.sin(ph)))
        out.append(normalized(buf, 0.8))
    # clap
    w = TWO_PI * 1200 / sr; al = math.sin(w) / 2.4; a0 = 1 + al
    b0, b2, a1, a2 = al / a0, -al / a0, -2 * math.cos(w) / a0, (1 - al) / a0
    h = [0.0] * 4; buf = []
    for n in range(L(0.4)):
        t = n / sr
        x = nz.value()
        y = b0 * x + b2 * h[1] - a1 * h[2] - a2 * h[3]
        h = [x, h[0], y, h[2]]
        env = max([0.0] + [math.exp(-180 * (t - s)) for s in (0.0, 0.011, 0.022) if t >= s])
        if t > 0.022: env = max(env, 0.7 * math.exp(-14 * (t - 0.022)))
        buf.append(f32(env * y))
    out.append(normalized(buf, 0.8))
    # crash, ride
    a = hp_coef(0.7, sr); xp = yp = 0.0; buf = []
    for n in range(int(2.0 * sr)):
        t = n / sr
        v = nz.value()
        x = f32(f32(f32(0.5) * metal(t, 300.0)) + f32(f32(0.8) * v))
        y = f32(f32(f32(x + yp) - xp) * a); xp, yp = x, y
        r = t / 0.003 if t < 0.003 else 1.0
        buf.append(f32(math.exp(-2 * t) * y * r))
    out.append(normalized(buf, 0.5))
    xp = yp = 0.0; buf = []
    for n in range(L(1.3)):
        t = n / sr
        v = nz.value()
        x = f32(f32(f32(0.6) * metal(t, 520.0)) + f32(f32(0.15) * v))
        y = f32(f32(f32(x + yp) - xp) * a); xp, yp = x, y
        bell = 0.25 * math.sin(2 * math.pi * 2900 * t) * math.exp(-6 * t)
        buf.append(f32(bell + math.exp(-3.2 * t) * y))
    out.append(normalized(buf, 0.45))
    for f in (1600.0, 1000.0):
        out.append(normalized([f32(math.exp(-180 * (n / sr)) * math.sin(TWO_PI * f * (n / sr))) for n in range(L(0.03))], 0.35))
    return out, kick_draws, nz.draws, nz.s

if __name__ == '__main__':
    picks = {0: [0, 1, 176, 177, 5000], 1: [0, 1, 2, 700], 2: [0, 1, 88, 89, 1500], 3: [0, 90, 20000],
             4: [0, 1, 300], 5: [0, 2000], 6: [0, 12000], 7: [0, 1, 485, 1063, 9000],
             8: [0, 1, 132, 133, 60000], 9: [0, 1, 3000], 10: [0, 1, 7, 300], 11: [0, 1, 11, 1322]}
    for sr in map(float, sys.argv[1:]):
        b, kd, total, state = bank(sr)
        print('rate', sr, 'kick draws', kd, 'total', total, 'state %#x' % state)
        for i, frames in picks.items():
            print('    {%d, {%s}},' % (i, ', '.join('{%d, %.9g}' % (n, b[i][n]) for n in frames)))
