// #version 300 es
#extension GL_OES_standard_derivatives : enable
uniform vec2 resolution, offset = vec2(0.5, -1.0);
uniform float gain = 2.0, weights[4];
uniform struct { float a; } s;
void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel2, p / iResolution.xy) * gain; }
