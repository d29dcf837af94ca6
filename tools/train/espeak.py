"""Speech synthesis with Debian's espeak-ng, through its C library (ctypes).

The library is used rather than the command-line program because its
callback reports, besides the samples, one event per word and per phoneme
with the sample at which it starts; the hotword targets are cut at those
boundaries.

The library keeps state from one synthesis to the next (the phase of its
pitch flutter runs on), so the same call gives slightly different samples
later in a process: reproducible output needs a fresh process and a fixed
order of calls.

espeak-ng synthesises at its own rate (22050 Hz for the voices used here);
the caller resamples to 16 kHz with sox.
"""

import ctypes
import ctypes.util

import numpy as np

# espeak_EVENT_TYPE
EVENT_LIST_TERMINATED = 0
EVENT_WORD = 1
EVENT_SENTENCE = 2
EVENT_END = 5
EVENT_MSG_TERMINATED = 6
EVENT_PHONEME = 7

# espeak_PARAMETER
PARAM_RATE = 1
PARAM_VOLUME = 2
PARAM_PITCH = 3
PARAM_RANGE = 4
PARAM_WORDGAP = 7

AUDIO_OUTPUT_SYNCHRONOUS = 2
INITIALIZE_PHONEME_EVENTS = 0x0001
POS_CHARACTER = 1
# Synth flag: text between [[ and ]] is read as phoneme mnemonics.
SYNTH_PHONEMES = 0x100


class _Event(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("unique_identifier", ctypes.c_uint),
        ("text_position", ctypes.c_int),
        ("length", ctypes.c_int),
        ("audio_position", ctypes.c_int),
        ("sample", ctypes.c_int),
        ("user_data", ctypes.c_void_p),
        ("id", ctypes.c_char * 8),
    ]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                             ctypes.POINTER(_Event))


class Utterance:
    """One synthesised text: samples at `rate`, words and phonemes.

    words: list of (text_position, sample) in order (text_position counts
    characters from 1); phonemes: list of (name, sample) in order, pauses
    included (names starting with "_").
    """

    def __init__(self, samples, rate, words, phonemes, end_sample):
        self.samples = samples
        self.rate = rate
        self.words = words
        self.phonemes = phonemes
        self.end_sample = end_sample


class Synthesizer:
    """espeak-ng in synchronous mode; one per process."""

    def __init__(self):
        name = ctypes.util.find_library("espeak-ng") or "libespeak-ng.so.1"
        self._lib = ctypes.CDLL(name)
        self.rate = self._lib.espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, None,
                                                INITIALIZE_PHONEME_EVENTS)
        if self.rate <= 0:
            raise RuntimeError("espeak-ng failed to initialise")
        self._chunks = []
        self._events = []
        self._callback = _CALLBACK(self._on_audio)  # kept alive with self
        self._lib.espeak_SetSynthCallback(self._callback)
        self._lib.espeak_SetVoiceByName.argtypes = [ctypes.c_char_p]
        self._lib.espeak_Synth.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p]

    def _on_audio(self, wav, count, events):
        if wav and count > 0:
            self._chunks.append(np.ctypeslib.as_array(wav, shape=(count,)).copy())
        i = 0
        while events[i].type != EVENT_LIST_TERMINATED:
            e = events[i]
            self._events.append((e.type, e.text_position, e.sample, bytes(e.id).split(b"\0")[0]))
            i += 1
        return 0

    def voice_exists(self, voice):
        return self._lib.espeak_SetVoiceByName(voice.encode()) == 0

    def synth(self, text, voice, rate_wpm=175, pitch=50, pitch_range=50, word_gap=0):
        """Synthesises `text`; raises on an unknown voice."""
        if self._lib.espeak_SetVoiceByName(voice.encode()) != 0:
            raise ValueError("espeak-ng has no voice " + voice)
        self._lib.espeak_SetParameter(PARAM_RATE, int(rate_wpm), 0)
        self._lib.espeak_SetParameter(PARAM_PITCH, int(pitch), 0)
        self._lib.espeak_SetParameter(PARAM_RANGE, int(pitch_range), 0)
        self._lib.espeak_SetParameter(PARAM_WORDGAP, int(word_gap), 0)
        self._lib.espeak_SetParameter(PARAM_VOLUME, 100, 0)
        self._chunks = []
        self._events = []
        data = text.encode()
        if self._lib.espeak_Synth(data, len(data) + 1, 0, POS_CHARACTER, 0, SYNTH_PHONEMES, None, None) != 0:
            raise RuntimeError("espeak-ng failed on " + repr(text))
        self._lib.espeak_Synchronize()
        samples = (np.concatenate(self._chunks) if self._chunks else np.zeros(0, np.int16)).astype(np.int16)
        words = [(pos, sample) for (kind, pos, sample, _) in self._events if kind == EVENT_WORD]
        phonemes = [(name.decode("ascii", "replace"), sample)
                    for (kind, _, sample, name) in self._events if kind == EVENT_PHONEME]
        ends = [sample for (kind, _, sample, _) in self._events if kind in (EVENT_END, EVENT_MSG_TERMINATED)]
        end_sample = max(ends) if ends else len(samples)
        return Utterance(samples, self.rate, words, phonemes, min(end_sample, len(samples)))
