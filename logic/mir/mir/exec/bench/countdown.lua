-- Walks an array of daily amounts from the last day back to the first
-- (a for loop with step -1), keeping the largest amount seen from each day
-- on and summing those, 300 times over 1000 days.
function run()
  local amount = {}
  local seed = 17
  for i = 1, 1000 do
    seed = (seed * 1103 + 12345) % 65536
    amount[i] = seed % 1000
  end
  local s = 0
  for k = 1, 300 do
    local best = -1
    for i = 1000, 1, -1 do
      if amount[i] > best then best = amount[i] end
      s = (s + best) % 1000003
    end
  end
  return s
end
if not BENCH then print(run()) end
