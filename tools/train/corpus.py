"""What the synthetic corpus is made of, and how it is split.

Three splits:
  train       voices, texts and backgrounds of the training pools;
  validation  the same pools, other random draws (thresholds are chosen here);
  heldout     voices, texts and background kinds that training never uses:
              other espeak-ng accents and voice variants (both disjoint from
              the training ones), other confusable phrases, commands, sentences
              and words, brown noise instead of white and pink, other
              instruments in the music, babble of held-out voices and texts.

A voice is either an espeak-ng accent plus a voice variant ("en-us+m3") or
a Piper neural voice with a pitch and formant shift in semitones
("piper:en_US-john-medium:+2", see piper_tts.py). Every split has voices of
its own: validation uses espeak-ng variants and Piper shifts that training
never sees, held-out other accents, other variants and a Piper voice of its
own. The CMU ARCTIC voices are kept out of every split: they are reserved
for an independent evaluation.
"""

import hashlib

HOTWORD = "hey cadence"
HOTWORD_TEXTS = ["hey cadence", "hey, cadence", "Hey Cadence!", "hey cadence.", "Hey cadence"]
# The hotword as espeak-ng phonemes without the "h", as accents that drop it
# say it; training espeak-ng voices speak this share of their hotwords so.
HOTWORD_WITHOUT_H = "[['eI k'eId@ns]]"
WITHOUT_H_SHARE = 0.25

# Hotword sub-word targets, in order: network outputs 1..3 (output 0 is
# everything else).
TARGET_NAMES = ["filler", "hey", "cay", "dence"]

ACCENTS = {
    "train": ["en-us", "en", "en-gb-x-rp", "en-029", "en-gb-x-gbclan"],
    "heldout": ["en-gb-scotland", "en-us-nyc", "en-gb-x-gbcwmd"],
}

VARIANTS = {
    "train": ["", "m1", "m2", "m3", "m4", "m6", "f1", "f2", "klatt", "klatt2",
              "Andy", "Annie", "Alex", "Alicia", "belinda", "benjamin", "david", "ed",
              "edward", "Gene", "john", "max", "michael", "Mike", "paul", "robert",
              "steph", "travis", "zac", "grandpa", "aunty", "boris", "iven",
              "norbert", "croak"],
    "validation": ["f3", "klatt4", "Andrea", "linda", "rob", "steph2", "caleb", "quincy"],
    "heldout": ["m5", "m7", "f4", "f5", "klatt3", "klatt6", "steph3", "Lee", "adam", "anika",
                "victor", "shelby", "grandma", "Jacky", "Hugo", "edward2", "iven2", "Diogo"],
}

COMMANDS = {
    "train": ["play some music", "what time is it", "turn off the lights", "set a timer for ten minutes",
              "what's the weather tomorrow", "call mom", "pause", "next song", "turn the volume down",
              "remind me to buy milk", "how tall is the eiffel tower", "open the garage door", "stop",
              "tell me a joke", "read my messages", "start the vacuum", "dim the kitchen lights",
              "add eggs to the shopping list", "what is on my calendar", "play the news",
              "skip this track", "lock the front door", "turn on the heating",
              "how far is the airport", "wake me up at seven", "translate good morning",
              "what's the score", "resume playback", "show me the photos", "turn on the television"],
    "heldout": ["shuffle my playlist", "is it going to rain", "close the blinds", "call the office",
                "set an alarm for six", "what's on television tonight", "turn up the bass",
                "find my phone", "order more coffee", "how old is the moon", "switch off the fan",
                "read me a story"],
}

# Phrases that share sounds or words with the hotword.
CONFUSABLES = {
    "train": ["hey", "hey there", "hey you", "hey Karen", "hey Clarence", "hey Candace", "hey Canada",
              "hey cadets", "hey Katie", "okay cadence", "cadence", "the cadence of the march",
              "decadence", "a steady cadence", "Kay dense", "hey cake", "hey Kay", "hey Dennis",
              "hey guys", "hey Adam", "a cadenza", "say cadence", "hey can you hear me",
              "hey listen", "pay the rent", "they sense it", "hey Daniel", "hey Kevin",
              "hay bales", "hey Kate, dance"],
    "heldout": ["hey Caden", "hey Candice", "hey Cayenne", "credence", "hey Cadillac",
                "the cadence was slow", "hey Kate", "hey Vance", "hey Clemence", "hey decadent",
                "a radiance", "hey Jayden", "hey cadaver", "stay patient"],
}

SENTENCES = {
    "train": [
        "the quick brown fox jumps over the lazy dog", "I would like a cup of tea please",
        "we are going to the beach this weekend", "can you pass me the salt",
        "the meeting has been moved to thursday", "my favourite colour is green",
        "it was raining all day yesterday", "please close the window before you leave",
        "the train to london leaves at nine", "she plays the violin every evening",
        "how much does this jacket cost", "there are seven days in a week",
        "the children are playing in the garden", "turn left at the next junction",
        "I forgot my umbrella at the office", "the soup needs a little more salt",
        "our neighbours have a new puppy", "the library opens at ten o'clock",
        "do you know where the station is", "he painted the fence bright blue",
        "the concert was absolutely wonderful", "we need to buy bread and butter",
        "the river flows into the sea", "I have been learning to play chess",
        "the flight was delayed by two hours", "this is the best pizza in town",
        "remember to water the plants", "the sun sets later in the summer",
        "my brother works at the hospital", "let's meet at the cafe at noon",
        "the dog barked at the postman", "please send me the report by friday",
        "the mountains are covered in snow", "I cannot find my car keys",
        "the film starts in twenty minutes", "she bought a new pair of shoes",
        "the bakery sells fresh croissants", "we watched the stars last night",
        "the printer is out of paper again", "he runs five kilometres every morning",
        "what are you doing this afternoon", "the museum is closed on mondays",
        "I think it is going to snow", "the baby is finally asleep",
        "could you speak a little louder", "the garden needs some attention",
        "our team won the match on saturday", "the coffee machine is broken",
        "a gentle breeze came from the west", "the price of petrol went up again",
    ],
    "heldout": [
        "the old lighthouse stands on the cliff", "I left the letters on the kitchen table",
        "the orchestra tuned their instruments", "we planted tomatoes in the spring",
        "the bus was full of students", "my grandmother makes excellent jam",
        "the bridge was closed for repairs", "he lost his wallet on the tram",
        "the kettle has just boiled", "the shop around the corner sells flowers",
        "a flock of birds flew over the field", "the exam results come out next week",
        "she speaks three languages fluently", "the paint is still wet",
        "we should leave before the traffic starts", "the clock in the hall is slow",
        "the farmer sold his apples at the market", "my phone battery is almost empty",
        "the cat is sleeping on the sofa", "they moved to a small village",
        "the football match was cancelled", "the recipe calls for two eggs",
    ],
}

WORDS = {
    "train": ["hello", "yes", "no", "thanks", "music", "weather", "lights", "seven", "tomorrow",
              "kitchen", "dance", "cake", "hay", "candle", "station", "window", "garden", "coffee",
              "please", "okay", "maybe", "sorry", "dinner", "radio", "pencil", "balance", "silence",
              "patience", "evidence", "confidence", "cadet", "Kayla", "daisy", "sentence", "payment"],
    "heldout": ["goodbye", "absolutely", "eleven", "yesterday", "bedroom", "cadenza", "guidance",
                "residence", "license", "basement", "Hayden", "pavement", "fence", "amazing",
                "tangerine", "radiant"],
}

# Kinds of background, per split.
BACKGROUNDS = {
    "train": ["white", "pink", "babble", "music", "tv", "quiet"],
    "heldout": ["brown", "babble", "music", "tv", "quiet"],
}
# Kinds of the background-only training streams of the endpointer: sounds
# that are not the speech it should find.
BACKGROUND_ONLY = ["music", "music", "babble", "babble", "pink"]
# Instruments (sox synth waveforms) of the music-like backgrounds.
INSTRUMENTS = {
    "train": ["sine", "triangle", "pluck"],
    "heldout": ["square", "sawtooth", "trapezium"],
}


# Piper voices (name, pitch and formant shifts in semitones) per split.
PIPER = {
    "train": [("en_US-ljspeech-medium", [-7, -6, -3, -2, -1, 0, 1, 2, 6, 7]),
              ("en_US-john-medium", [-7, -6, -2, -1, 0, 1, 2, 3, 6, 7])],
    "validation": [("en_US-ljspeech-medium", [-5, 4]), ("en_US-john-medium", [-4, 5])],
    "heldout": [("en_GB-cori-high", [-2, 0, 2])],
}
# Share of utterances spoken by Piper voices.
PIPER_SHARE = 0.5
# More speakers from the same neural voices, in training only: this share of
# the training split's Piper utterances goes through the WORLD vocoder with
# the pitch and the vocal tract (the spectral envelope's frequency axis)
# moved independently, each by an amount drawn per utterance (semitones,
# envelope stretch factor; above 1: formants up, a shorter tract).
PIPER_WARP_SHARE = 0.6
PIPER_WARP_SEMITONES = (-4.0, 4.0)
PIPER_WARP_FORMANTS = (0.87, 1.15)


def voice_split(split):
    """The split whose voices speak in a split: the negative-only validation
    streams ("negatives") and the background-only validation streams
    ("valbackgrounds") use the validation voices, the background-only
    training streams ("backgrounds") the training ones."""
    return {"negatives": "validation", "backgrounds": "train", "valbackgrounds": "validation"}.get(split, split)


def pool_split(split):
    """The pool a split draws from: validation shares the training pools."""
    return "heldout" if split == "heldout" else "train"


def espeak_voices(split):
    accents = ACCENTS[pool_split(split)]
    return [a + ("+" + v if v else "") for a in accents for v in VARIANTS[split]]


def piper_voices(split):
    return ["piper:%s:%+d" % (name, s) for name, shifts in PIPER[split] for s in shifts]


def voices(split):
    return espeak_voices(split) + piper_voices(split)


def is_piper(voice):
    return voice.startswith("piper:")


def piper_voice(voice):
    """(Piper voice name, semitones) of a "piper:..." voice."""
    _, name, shift = voice.split(":")
    return name, float(shift)


def check_disjoint():
    """Raises when a voice belongs to two splits."""
    seen = {}
    for split in ("train", "validation", "heldout"):
        for v in voices(split):
            if v in seen:
                raise AssertionError("voice %s is in %s and %s" % (v, seen[v], split))
            seen[v] = split
    for split in PIPER:
        for name, _ in PIPER[split]:
            if "arctic" in name.lower():
                raise AssertionError("the CMU ARCTIC voices are reserved for independent evaluation")


def speaker_pitch(voice):
    """Base pitch (espeak 0..99) of a voice, fixed per voice."""
    h = int(hashlib.sha256(voice.encode()).hexdigest()[:8], 16)
    return 30 + h % 41
