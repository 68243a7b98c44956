#!/usr/bin/env bash
# Remakes the window pictures (committed; run by hand after a change): the start picture, the
# loading picture and the window icon. Needs ffmpeg and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"

# Start picture: 658x493, 250 frames of 40 ms, looping; two squares on a Lissajous path, four
# colours so the file stays small.
ffmpeg -v error -y \
  -f lavfi -i "color=c=0x1b2430:s=658x493:r=25:d=10,format=rgb24" \
  -f lavfi -i "color=c=0xff4d5a:s=64x64:r=25,format=rgb24" \
  -f lavfi -i "color=c=0x30c0d0:s=64x64:r=25,format=rgb24" \
  -filter_complex "[0][1]overlay=x='297+220*cos(2*PI*t/10)':y='214+160*sin(4*PI*t/10)':shortest=1:format=rgb[v1];[v1][2]overlay=x='297-220*cos(2*PI*t/10)':y='214-160*sin(4*PI*t/10)':shortest=1:format=rgb,split[a][b];[a]palettegen=max_colors=4:reserve_transparent=0[p];[b][p]paletteuse=dither=none" \
  -loop 0 start.gif

# Loading picture: 400x300, 20 frames of 30 ms, looping; a dot going round.
ffmpeg -v error -y \
  -f lavfi -i "color=c=0xf4f4f4:s=400x300:r=100/3:d=0.6,format=rgb24" \
  -f lavfi -i "color=c=0x3a7bd5:s=40x40:r=100/3,format=rgb24" \
  -filter_complex "[0][1]overlay=x='180+90*cos(2*PI*n/20)':y='130+90*sin(2*PI*n/20)':shortest=1:format=rgb,split[a][b];[a]palettegen=max_colors=4:reserve_transparent=0[p];[b][p]paletteuse=dither=none" \
  -loop 0 loading.gif

# Window icon: 32x32, 32 bits per pixel.
convert -size 32x32 xc:none -fill '#e0404a' -draw 'roundrectangle 1,1 30,30 7,7' \
  -fill white -draw 'polygon 12,9 12,23 23,16' PNG32:icon.png
