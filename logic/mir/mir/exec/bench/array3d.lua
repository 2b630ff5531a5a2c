-- 3-D arrays: 10 rounds of cube[i][j][k] = i + j * k + r over 20 x 20 x 20,
-- then the sum of the cells whose neighbour along k is larger.
function run()
  local cube = {}
  for i = 1, 20 do
    cube[i] = {}
    for j = 1, 20 do cube[i][j] = {} end
  end
  local s = 0
  for r = 1, 10 do
    for i = 1, 20 do
      for j = 1, 20 do
        for k = 1, 20 do
          cube[i][j][k] = i + j * k + r
        end
      end
    end
    for i = 1, 20 do
      for j = 1, 20 do
        for k = 1, 19 do
          if cube[i][j][k + 1] > cube[i][j][k] then
            s = s + cube[i][j][k]
          end
        end
      end
    end
  end
  return s
end
if not BENCH then print(run()) end
