#!/usr/bin/python3
# Chooses the shape coefficients of the frame's folding window (src/PhaseVocoder.cpp).
#
# The window of 2N points is [f(x), g(x), g(1-x), f(1-x)] over its four quarters, with
#   f = -sin(chi) sin(psi), g = sin(chi) cos(psi),
#   chi(x) = pi x / 2 + sum c_k sin(2 pi k x), psi(x) = sum b_k sin(2 pi k x).
# Any coefficients give perfect reconstruction for hops that divide N/2 (the fold's time
# aliasing cancels between frames); these are chosen for the least energy of the
# window's response beyond 2 bins of the N-point FFT. Prints the coefficients.
import numpy as np
from scipy.optimize import minimize

N = 256
D = N // 2

def window(p):
    c, b = p[:3], p[3:]
    x = np.arange(D) / D
    chi = lambda x: np.pi * x / 2 + sum(ck * np.sin(2 * np.pi * (k + 1) * x) for k, ck in enumerate(c))
    psi = lambda x: sum(bk * np.sin(2 * np.pi * (k + 1) * x) for k, bk in enumerate(b))
    f = lambda x: -np.sin(chi(x)) * np.sin(psi(x))
    g = lambda x: np.sin(chi(x)) * np.cos(psi(x))
    return np.concatenate([f(x), g(x), g(1 - x), f(1 - x)])

def leakage(p, edge=2.0, oversample=16):
    w = window(p)
    M = len(w) * oversample
    W = np.abs(np.fft.rfft(w, M))
    bins = np.arange(len(W)) * N / M
    return np.sum(W[bins > edge] ** 2) / np.sum(W ** 2)

best = None
for trial in range(6):
    p0 = np.random.RandomState(trial).randn(6) * 0.2
    r = minimize(leakage, p0, method='Nelder-Mead', options={'maxiter': 4000, 'xatol': 1e-6, 'fatol': 1e-12})
    if best is None or r.fun < best.fun:
        best = r
print("chi:", np.round(best.x[:3], 5).tolist())
print("psi:", np.round(best.x[3:], 5).tolist())
print("leakage beyond 2 bins: %.3g (sine window of N points: %.3g)" % (best.fun, leakage(np.zeros(6))))
