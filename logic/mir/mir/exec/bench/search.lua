-- Searches comparing elements: 800 numbers of a linear congruential series;
-- for each the later ones smaller than it counted (the inversions), then for
-- every hundredth number the first position holding a larger one.
function run()
  local vals = {}
  local n = 800
  local seed = 4711
  for i = 1, n do
    seed = (seed * 1103 + 12345) % 65536
    vals[i] = seed
  end
  local s = 0
  for i = 1, n - 1 do
    for j = i + 1, n do
      if vals[j] < vals[i] then
        s = s + 1
      end
    end
  end
  for i = 1, n, 100 do
    local j = 1
    while j <= n and vals[j] <= vals[i] do
      j = j + 1
    end
    s = s + j
  end
  return s
end
if not BENCH then print(run()) end
