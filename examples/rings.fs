/*{
  "DESCRIPTION": "Rings spreading from a point and beating against each other",
  "CREDIT": "Zidazuvad examples",
  "ISFVSN": "2",
  "CATEGORIES": ["Generator"],
  "INPUTS": [
    {"NAME": "centre", "LABEL": "Centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.5], "MIN": [0, 0], "MAX": [1, 1]},
    {"NAME": "rings", "LABEL": "Rings", "TYPE": "float", "DEFAULT": 9, "MIN": 1, "MAX": 32},
    {"NAME": "speed", "LABEL": "Speed", "TYPE": "float", "DEFAULT": 1, "MIN": 0, "MAX": 4},
    {"NAME": "warm", "LABEL": "Warm", "TYPE": "color", "DEFAULT": [1.0, 0.55, 0.2, 1.0]},
    {"NAME": "cool", "LABEL": "Cool", "TYPE": "color", "DEFAULT": [0.1, 0.3, 0.8, 1.0]},
    {"NAME": "shape", "LABEL": "Shape", "TYPE": "long", "VALUES": [0, 1, 2], "LABELS": ["Round", "Square", "Diamond"], "DEFAULT": 0}
  ]
}*/

// The distance from the centre in the chosen shape.
float distanceTo(vec2 d) {
  d = abs(d);
  if (shape == 1) return max(d.x, d.y);
  if (shape == 2) return (d.x + d.y) * 0.7071;
  return length(d);
}

void main() {
  vec2 p = (isf_FragNormCoord - centre) * vec2(RENDERSIZE.x / RENDERSIZE.y, 1.0);
  float r = distanceTo(p);
  float t = TIME * speed;
  // Two trains of rings at slightly different pitches: where they agree, light.
  float a = 0.5 + 0.5 * sin(r * rings * 6.2832 - t * 2.0);
  float b = 0.5 + 0.5 * sin(r * rings * 5.1 + t * 1.3 + p.x * 3.0);
  float glow = exp(-r * 2.5);
  vec3 colour = mix(cool.rgb, warm.rgb, a * b) * (0.35 + 0.65 * glow);
  colour += warm.rgb * pow(a * b, 8.0) * glow;
  gl_FragColor = vec4(colour, 1.0);
}
