/*{ "INPUTS": [
  {"NAME": "level", "TYPE": "float", "MIN": 0, "MAX": 2, "DEFAULT": 1},
  {"NAME": "mode", "TYPE": "long", "VALUES": [0, 5, 9], "LABELS": ["a", "b", "c"], "DEFAULT": 9},
  {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.25], "MIN": [0, -1], "MAX": [1, 1]},
  {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0, 0, 1]},
  {"NAME": "inputImage", "TYPE": "image"}, {"NAME": "flash", "TYPE": "event"}],
  "PASSES": [{}] }*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * level; }
