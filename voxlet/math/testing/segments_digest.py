#!/usr/bin/python3
"""Golden digests of the segmented e^(-x) and logistic tables (segments.cc).

A second, independent transcription of the rows in Python integers (exact
products, floor division), used to produce the FNV-1a digests that
segments_test.cc checks over every argument g = 0 .. 2^21. Reproduce the
digests with:  /usr/bin/python3 voxlet/math/testing/segments_digest.py
"""


def fl(a, b):
    return a // b  # floor division, as the arithmetic shifts in C++


def _wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def exp_neg_q25(g):
    n=g.bit_length()
    if n==0: return 33554432
    if n==1: return 33553920
    if n<=3: return 33554432-512*g
    if n==4: return 33554430+fl(-2047*g,4)
    if n==5: return fl(67108859+fl(-16377*g,16),2)
    if n==6: return fl(134217698+fl(-32745*g,16),4)
    if n==7: return 33521680+fl(8376385-130881*g,256)
    if n==8: return 33488960+fl(16728193-130689*g,256)
    if n==9: return 33423872+fl(_wrap32(2134966529-8339713*g),16384)
    if n==10: return 33293309+fl(4145472+fl(-64773*g,8),16)
    if n==11: return 33034219+fl(2048608+fl(-64019*g,32),4)
    if n==12: return 33522677+fl(-500303*g,1024)
    if n==13: return 31521472+fl(_wrap32(1955639296-477451*g),1024)
    if n==14: return 29611682+fl(_wrap32(445374464-54367*g),128)
    if n==15: m=fl(g-16384,512); return 26132218+m*(fl(22581*m,16)-225799)
    if n==16: m=fl(g-32768,2048); return 20351792+m*(15640*m-750737)
    if n==17: m=fl(g-65536,2048); return 12343986+m*(7620*m-487683)
    if n==18: m=fl(g-131072,2048); return 4541099+m*(fl(7669*m,8)-122704)
    if n==19: m=fl(g-262144,8192); return 614571+m*fl(2356*m-150829,4)
    if n==20: m=fl(g-524288,262144); return 11256-11252*m
    return 0
def logistic_positive_q25(g):
    n=g.bit_length()
    if n==0: return 16777216
    if n==1: return 16777344
    if n<=9: return 16777216+128*g
    if n==10: return 16777220+fl(1048527*g,8192)
    if n==11: return 16777232+fl(1048431*g,8192)
    if n==12: return 16777345+fl(523989*g,4096)
    if n==13: return 17301333+fl(523095*(g-4096),4096)
    if n==14: return 17824429+fl(259771*(g-8192),2048)
    if n==15: return 18863513+fl(63211*(g-16384),512)
    if n==16: return 20886269+fl(56937*(g-32768),512)
    if n==17: m=fl(g-65536,1024); return 24530255+m*(107946-460*m)
    if n==18: m=fl(g-131072,256); return 29554646+m*fl(51408+fl(-3109*m,64),4)
    if n==19: m=fl(g-262144,256); return 32950915+fl(m*(18508-9*m),16)
    if n==20: return 33553021
    if n==21: return 33554417+15*fl(g,1<<20)
    return 33554432
def logistic_negative_q25(g):
    n=g.bit_length()
    if n==0: return 16777216
    if n==1: return 16777088
    if n<=9: return 16777216-128*g
    if n==10: return 16711680+fl(67105785+fl(-1048527*g,8),1024)
    if n==11: return 16777200+fl(-1048431*g,8192)
    if n==12: return 16777087+fl(-523989*g,4096)
    if n==13: return 16253099+fl(-523095*(g-4096),4096)
    if n==14: return 15730003+fl(-259771*(g-8192),2048)
    if n==15: return 14690919+fl(-63211*(g-16384),512)
    if n==16: return 12668163+fl(-56937*(g-32768),512)
    if n==17: m=fl(g-65536,1024); return 9024177+m*(460*m-107946)
    if n==18: m=fl(g-131072,4096); return 3999786+m*(3109*m-205634)
    if n==19: m=fl(g-262144,16); return 603517+fl(m*fl(578*m-18952533,128)+121,2048)
    if n==20: m=fl(g-524288,262144); return 11252-11248*m
    return 0


def fnv1a64(values):
    """FNV-1a (64 bit) over the values as little-endian int32 bytes."""
    h = 0xCBF29CE484222325
    for v in values:
        for byte in (v & 0xFFFFFFFF).to_bytes(4, "little"):
            h ^= byte
            h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


if __name__ == "__main__":
    last = 1 << 21
    for name, f in (("exp_neg_q25", exp_neg_q25),
                     ("logistic_positive_q25", logistic_positive_q25),
                     ("logistic_negative_q25", logistic_negative_q25)):
        print("%s 0x%016X" % (name, fnv1a64(f(g) for g in range(last + 1))))
