"""The layout of a game of many small files, as bench/many_files.sh lays it out: a few top-level areas, each with
folders two and three levels deep of 20-200 files of 200-2048 random bytes, as unpacked game data is."""
import os
import random

AREAS = ["Content/Maps", "Content/Textures", "Content/Audio/Voice", "Content/Audio/Effects", "Content/Scripts",
         "Data/Tables", "Data/Locale", "Engine/Shaders"]


def lay_out(src, files, seed=11):
    """Writes FILES files below src (a pathlib.Path)."""
    rng = random.Random(seed)
    made = folder_index = 0
    while made < files:
        area = AREAS[folder_index % len(AREAS)]
        sub = src / area / f"set{folder_index // len(AREAS) % 40:02d}" / f"part{folder_index:05d}"
        sub.mkdir(parents=True, exist_ok=True)
        for i in range(min(rng.randint(20, 200), files - made)):
            (sub / f"asset{i:03d}.bin").write_bytes(os.urandom(rng.randint(200, 2048)))
            made += 1
        folder_index += 1
