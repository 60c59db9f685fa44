#!/bin/sh
# Regenerates the client's two images with ImageMagick (run from this folder).
set -e
bg='#dcdad5'; accent='#47b8b8'; dark='#1f5f5f'
# Three hosts and the flows between them, inside a ring.
convert -size 264x300 xc:"$bg" \
  -fill none -stroke "$accent" -strokewidth 14 -draw "circle 132,120 132,30" \
  -stroke "$dark" -strokewidth 5 -draw "line 132,72 90,150" -draw "line 132,72 174,150" \
  -draw "line 90,150 174,150" \
  -stroke none -fill "$dark" -draw "circle 132,72 132,58" -draw "circle 90,150 90,136" \
  -draw "circle 174,150 174,136" \
  -font DejaVu-Sans-Bold -pointsize 34 -gravity south -annotate +0+34 'ORVANE' \
  -fill '#4a4a4a' -font DejaVu-Sans -pointsize 13 -annotate +0+14 'network-flow analysis' \
  +dither -colors 32 logo.gif
convert -size 290x280 xc:"$bg" \
  -fill "$accent" -stroke none -draw "roundrectangle 20,14 270,196 24,24" \
  -stroke white -strokewidth 5 -draw "line 145,60 100,140" -draw "line 145,60 190,140" \
  -draw "line 100,140 190,140" \
  -stroke none -fill white -draw "circle 145,60 145,46" -draw "circle 100,140 100,126" \
  -draw "circle 190,140 190,126" \
  -fill "$dark" -font DejaVu-Sans-Bold -pointsize 30 -gravity south -annotate +0+38 'OrvaneUI' \
  -fill '#4a4a4a' -font DejaVu-Sans -pointsize 13 -annotate +0+18 'desktop client' \
  +dither -colors 32 orvane.gif
