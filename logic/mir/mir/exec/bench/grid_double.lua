-- 2-D arrays of doubles: 10 rounds of a 40 x 40 matrix filled with
-- i * 0.5 + j * 0.25 + r, then the sum of m[i][j] * m[j][i] over every cell;
-- the result in hundredths.
function run()
  local m = {}
  for i = 1, 40 do m[i] = {} end
  local s = 0.0
  for r = 1, 10 do
    for i = 1, 40 do
      for j = 1, 40 do
        m[i][j] = i * 0.5 + j * 0.25 + r
      end
    end
    for i = 1, 40 do
      for j = 1, 40 do
        s = s + m[i][j] * m[j][i]
      end
    end
  end
  local h = s / 100
  return h >= 0 and math.floor(h) or math.ceil(h)
end
if not BENCH then print(run()) end
