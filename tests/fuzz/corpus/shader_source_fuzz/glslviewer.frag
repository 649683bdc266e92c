#version 330
uniform vec2 u_resolution;
uniform vec2 u_mouse;
uniform float u_time;
uniform vec4 u_date;
uniform int u_frame;
out vec4 fragColor;
void main() { fragColor = vec4(gl_FragCoord.xy / u_resolution, fract(u_time + u_date.w + float(u_frame)), 1.0); }
